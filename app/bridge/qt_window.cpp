#include "app/bridge/qt_window.h"

#include <QCoreApplication>
#include <QObject>

#include <mutex>

QEvent::Type CEngineEvent::Type()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Runs on the engine's threads (OnPost, OnRedraw, OnSurfaceChanged, GetRects) and the GUI thread
// (OnSurface at registration, SetGeometry, Surface).
// The target is valid for as long as the sink is registered: the window unregisters before its
// object goes, and UnregisterWindow waits for calls in flight.
class CQtWindow::Sink : public mwkwin::WindowSink
{
public:
    explicit Sink(QObject* target) : m_target(target) {}

    void OnPost(const MSG& msg) override
    {
        QCoreApplication::postEvent(m_target, new CEngineEvent(msg));
    }

    void OnRedraw(UINT flags) override
    {
        // A paint is only scheduled: a widget paints on the GUI thread, and never from inside
        // another paint.
        QCoreApplication::postEvent(m_target,
                                    new CEngineEvent(MSG{0, WM_PAINT, WPARAM(flags), 0, 0}));
    }

    void OnSurface(std::shared_ptr<mwkwin::WindowSurface> surface) override
    {
        std::lock_guard lock(m_mutex);
        m_surface = std::move(surface);
    }

    void OnSurfaceChanged() override
    {
        QCoreApplication::postEvent(m_target, new CEngineEvent(MSG{0, WM_PAINT, 0, 0, 0}));
    }

    std::shared_ptr<mwkwin::WindowSurface> Surface()
    {
        std::lock_guard lock(m_mutex);
        return m_surface;
    }

    BOOL GetRects(RECT* client, RECT* window) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_hasGeometry) return FALSE;
        if (client) *client = m_client;
        if (window) *window = m_window;
        return TRUE;
    }

    void SetGeometry(const QRect& r)
    {
        std::lock_guard lock(m_mutex);
        m_window = {LONG(r.left()), LONG(r.top()), LONG(r.left() + r.width()),
                    LONG(r.top() + r.height())};
        m_client = {0, 0, LONG(r.width()), LONG(r.height())};
        m_hasGeometry = true;
    }

private:
    QObject* const m_target;
    std::mutex m_mutex;
    bool m_hasGeometry = false;
    RECT m_client{};
    RECT m_window{};
    std::shared_ptr<mwkwin::WindowSurface> m_surface;
};

CQtWindow::CQtWindow(QObject* target) : m_sink(std::make_shared<Sink>(target))
{
    m_hwnd = mwkwin::RegisterWindow(m_sink);
}

CQtWindow::~CQtWindow()
{
    Unregister();
}

void CQtWindow::Unregister()
{
    if (!m_hwnd) return;
    mwkwin::UnregisterWindow(m_hwnd);
    m_hwnd = 0;
}

void CQtWindow::SetGeometry(const QRect& screenRect)
{
    m_sink->SetGeometry(screenRect);
}

std::shared_ptr<mwkwin::WindowSurface> CQtWindow::Surface() const
{
    return m_sink->Surface();
}
