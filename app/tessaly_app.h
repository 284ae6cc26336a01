// The program: it makes the document and the main window, starts in a fixed order (window
// shown, help path read, command-line clip opened, colour depth checked) and opens help and
// the About box.
#pragma once

#include "app/engine.h"

#include <QString>
#include <QStringList>

#include <memory>

class CMainFrame;
class CTessalyDoc;

class CTessalyApp
{
public:
    // The help path stored when the key holds none, and the one used without a key.
    static constexpr const char* kDefaultHelp = ".\\quorveltessaly.hlp";
    static constexpr const char* kFallbackHelp = ".\\tessalypro.hlp";

    explicit CTessalyApp(CEngine& engine);
    ~CTessalyApp();
    CTessalyApp(const CTessalyApp&) = delete;
    CTessalyApp& operator=(const CTessalyApp&) = delete;

    // Start-up; false ends the program. arguments: the program and at most one clip.
    bool InitInstance(const QStringList& arguments);

    void OnHelp();
    void OnAppAbout();

    const QString& HelpFilePath() const { return m_helpFilePath; }
    CTessalyDoc* Document() const { return m_doc.get(); }
    CMainFrame* MainFrame() const { return m_frame.get(); }

private:
    CEngine& m_engine;
    // The document outlives the window: the panes close their players first.
    std::unique_ptr<CTessalyDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    QString m_helpFilePath;
};
