// The program's one document: it holds the engine's conversion handle, the two preview panes and
// the settings pane, and runs the three roads: open a clip, convert it, store the result. A
// result exists until it is stored or the user says it may go; the dialogs' folders and the
// open filter are kept in the registry key.
// main() makes the document before the main window, so it outlives the panes: the panes close
// their players when they go, and the document then closes the conversion handle.
#pragma once

#include "app/engine.h"

#include <QByteArray>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class CInfoPlayForm;
class CSettingsForm;
class CSettingsKey;
class CWaitCursor;
class QPushButton;
class QWidget;

// What the document asks of the main window.
class IDocFrame
{
public:
    virtual ~IDocFrame() = default;
    virtual void SetTitle(const QString& title) = 0;
    // Shown at once, also during blocking work.
    virtual void SetStatusText(const QString& text) = 0;
    // Commands whose state follows the document (Save As).
    virtual void UpdateAllViews() = 0;
};

class CTessalyDoc
{
public:
    explicit CTessalyDoc(CEngine& engine);
    ~CTessalyDoc();
    CTessalyDoc(const CTessalyDoc&) = delete;
    CTessalyDoc& operator=(const CTessalyDoc&) = delete;

    void SetFrame(IDocFrame* frame) { m_frame = frame; }
    // The view's Convert button, enabled exactly while an input is open.
    void SetConvertButton(QPushButton* button);

    // Makes the three panes in the view; the settings pane's rectangle in view coordinates.
    QRect CreatePanes(QWidget* view);

    void OnFileOpen();
    bool OnFileSaveAs();
    bool OnUpdateFileSaveAs() const { return m_modified && !m_saved; }
    void OnConvert();
    bool OpenDroppedFile(const QString& path);
    bool OnOpenDocument(const QString& path);
    void OpenCommandLineFile();
    void HotKeyOpen() { OnFileOpen(); }
    void HotKeySaveAs();
    void OnBuffering(bool start);
    void PaletteChanged();
    bool SaveModified();
    void PreCloseFrame();
    void SetStatusText(unsigned id);

    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified) { m_modified = modified; }

    // For the main window and for tests.
    unsigned long Converter() const { return m_converter; }
    CInfoPlayForm* SourcePane() const;
    CInfoPlayForm* ConvertedPane() const;
    CSettingsForm* SettingsPane() const;
    const QString& OpenFilter() const { return m_openFilter; }
    bool InputOpen() const { return m_inputOpen; }
    bool Saved() const { return m_saved; }
    const QString& TempOutputPath() const { return m_tempOutputPath; }
    const QString& InputPath() const { return m_inputPath; }
    const QString& FileName() const { return m_fileName; }
    bool WavOutput() const { return m_wavOutput; }
    const QString& InitialDirectoryOpen() const { return m_initialDirectoryOpen; }
    const QString& InitialDirectorySave() const { return m_initialDirectorySave; }
    uint32_t InitialFilterIndexOpen() const { return m_initialFilterIndexOpen; }

private:
    void LoadFile();
    void WholeConversionEnded();
    void SetInputOpen(bool open);
    void RefuseInput();
    void DeleteTempOutput();
    void SetTitle(const QString& fileName);
    void UpdateAllViews();
    // Writes the temp output to the target; false (box 10 shown) when that fails.
    bool StoreResult(const QString& target);

    CEngine& m_engine;
    IDocFrame* m_frame = nullptr;
    std::unique_ptr<CSettingsKey> m_key;
    QPointer<CInfoPlayForm> m_convertedPane;
    QPointer<CInfoPlayForm> m_sourcePane;
    QPointer<CSettingsForm> m_settingsPane;
    QPointer<QPushButton> m_convertButton;
    unsigned long m_converter = 0;
    QString m_openFilter;
    QString m_wavSaveFilter;
    QString m_qvmSaveFilter;
    bool m_inputOpen = false;
    bool m_saved = false;
    bool m_modified = false;
    QString m_initialDirectoryOpen;
    QString m_initialDirectorySave;
    uint32_t m_initialFilterIndexOpen = 0;
    QString m_fileName;
    QString m_inputPath;
    QString m_tempOutputPath;
    QByteArray m_tempOutputName; // as the engine gave it, to give back
    uint8_t m_outputFileType = FILE_TYPE_QVM;
    uint8_t m_inputFileType = FILE_TYPE_UNKNOWN;
    bool m_wavOutput = false;
    _FileInfoStruct* m_inputInfo = nullptr;
    _FileInfoStruct* m_outputInfo = nullptr;
    _ConvertParametersStruct m_parameters{};
    std::unique_ptr<CWaitCursor> m_bufferingCursor;
};

// The wait cursor for a scope; Lift takes it off early (before any box or dialog).
class CWaitCursor
{
public:
    CWaitCursor();
    ~CWaitCursor() { Lift(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Lift();

private:
    bool m_on = false;
};
