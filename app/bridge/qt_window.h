// A Qt object as a window of the engine's window registry: the engine's threads post messages
// to its HWND, and they arrive on the GUI thread as CEngineEvents.
// - Registration happens in the constructor; the destructor unregisters, which waits for posts
//   in flight, so no post reaches the object once it is gone. A post after that fails.
// - A post from any thread only queues an event (QCoreApplication::postEvent); it never waits
//   for the GUI thread, so an engine thread cannot deadlock against a window being destroyed.
// - Messages from one thread arrive in the order they were posted.
// - The window layer hands the window a surface at registration: the picture the engine draws
//   for it. A change to it, and a redraw the engine asks for, arrive as a WM_PAINT event; the
//   window paints from Surface() on the GUI thread.
#pragma once

#include "platform/win/window_bridge.h"

#include <QEvent>
#include <QRect>

#include <memory>

class QObject;

// An engine message, delivered to the window's QObject::event on the GUI thread.
class CEngineEvent : public QEvent
{
public:
    explicit CEngineEvent(const MSG& msg) : QEvent(Type()), m_msg(msg) {}
    static QEvent::Type Type();
    const MSG& Msg() const { return m_msg; }

private:
    MSG m_msg;
};

// The message id a CEngineEvent carries when the window should paint: the engine asked for a
// redraw (wParam the RedrawWindow flags) or drew into the surface (wParam 0).
constexpr UINT WM_PAINT = 0x000F;

class CQtWindow
{
public:
    explicit CQtWindow(QObject* target);
    ~CQtWindow();
    CQtWindow(const CQtWindow&) = delete;
    CQtWindow& operator=(const CQtWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // Forgets the window at once (the destructor does it otherwise); idempotent.
    void Unregister();

    // The geometry that GetClientRect and GetWindowRect answer, kept by the GUI thread: the
    // client rectangle's size and the window rectangle in screen pixels.
    void SetGeometry(const QRect& screenRect);

    // The picture the engine draws for this window; null when the window layer gave none.
    std::shared_ptr<mwkwin::WindowSurface> Surface() const;

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
    HWND m_hwnd = 0;
};
