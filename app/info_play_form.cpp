/*
 * Runs one preview pane, for either the source or the converted file: its texts, its three-button
 * toolbar and a player of the engine that draws into the pane's window surface. Create builds the
 * controls and opens the player, OpenFile loads a clip, and the buttons or a click on the video
 * drive OnPlay, OnPause and OnStop. The player reports back through OnEngineMessage, which updates
 * the clock or starts the end-of-clip pause. The flags for playing, paused and stopped decide what
 * UpdateActions enables. Two panes linked by SetOtherPane lock each other's Play button while one
 * is playing.
 */
#include "app/info_play_form.h"

#include "app/app_resources.h"
#include "app/bridge/display_info.h"
#include "app/msg_box.h"
#include "app/string_table.h"

#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QToolBar>

#include <cstring>

namespace
{

// Pads to two digits but does not cut: 7 gives "07", 123 stays "123".
QString TwoDigits(unsigned v)
{
    return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v);
}

// A codec name as the record holds it: at most the field, whatever its bytes.
template <size_t N> QString FieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, N)));
}

// Format 0 shows the caller's "none" text and 1 the codec name from the file. Higher formats are
// counted from IDS_NO_AUDIO for audio and video alike, so format 2 reads the string two ids after
// it; the string ids must keep that order.
QString FormatText(uint32_t format, const QString& codecName, unsigned none)
{
    if (format == 0) return LoadString(none);
    if (format == 1) return codecName;
    return LoadString(ids::IDS_NO_AUDIO + format);
}

} // namespace

// A size of 0 gives an empty text. Kilobytes are rounded to the nearest whole number, so 1536
// bytes show as 2; megabytes keep two decimals, so 1572864 bytes show as 1.50.
QString FormatFileSize(uint32_t bytes)
{
    if (bytes == 0) return QString();
    if (bytes < 1024) return QStringLiteral("%1 ").arg(bytes) + LoadString(ids::IDS_BYTES);
    if (bytes < 1048576)
        return QStringLiteral("%1 ").arg(int(bytes / 1024.0 + 0.5)) + LoadString(ids::IDS_KB);
    return QString::asprintf("%.2f ", bytes / 1048576.0) + LoadString(ids::IDS_MB);
}

// Fractions of a second are dropped: 59999 ms shows 59 seconds and 65000 ms shows 1:05. The
// seconds get their leading zero by hand because the minutes have none.
QString FormatPlayTime(uint32_t ms)
{
    if (ms < 1000) return QStringLiteral("%1 ").arg(ms) + LoadString(ids::IDS_MSEC);
    if (ms < 60000) return QStringLiteral("%1 ").arg(ms / 1000) + LoadString(ids::IDS_SEC);
    const unsigned seconds = (ms % 60000) / 1000;
    return QStringLiteral("%1:%2%3 ")
               .arg(ms / 60000)
               .arg(seconds < 10 ? QStringLiteral("0") : QString())
               .arg(seconds) +
           LoadString(ids::IDS_MIN);
}

// Minutes wrap at 256, so the clock goes from 255:59 back to 00:00; 65000 ms gives 01:05.
QString FormatClock(uint32_t ms)
{
    return TwoDigits((ms / 60000) % 256) + QLatin1Char(':') + TwoDigits((ms % 60000) / 1000);
}

CInfoPlayForm::CInfoPlayForm(CEngine& engine, unsigned long converter, QWidget* parent)
    : CScaledDialog(IDD_PANE, parent), m_engine(engine), m_converter(converter)
{
}

// The engine is held by reference and is called here, so it must outlive the pane.
CInfoPlayForm::~CInfoPlayForm()
{
    if (m_player) m_engine.PlyClose(m_player);
    m_player = 0;
}

// Returns 0 when the toolbar image cannot be loaded, before a player is opened, and 1 once the
// pane is shown. SetOtherPane and OpenFile use the player handle opened here, so they come after
// it.
int CInfoPlayForm::Create(int left, int top, int right, int bottom, bool source, QWidget* parent)
{
    m_source = source;
    CreateScaled(left, top, right, bottom, IDD_PANE, parent, false);

    const bool manyColours = DisplayInfo::BitsPerPixel() >= 15;
    m_picture.LoadBitmap(
        manyColours ? (source ? ids::IDB_SOURCE_PICTURE : ids::IDB_CONVERTED_PICTURE)
                    : (source ? ids::IDB_SOURCE_PICTURE_LOW : ids::IDB_CONVERTED_PICTURE_LOW));

    static_cast<QGroupBox*>(GetDlgItem(IDC_TITLE_BOX))
        ->setTitle(LoadString(source ? ids::IDS_ORIGINAL_FILE : ids::IDS_CONVERTED_FILE));
    static_cast<QGroupBox*>(GetDlgItem(IDC_PREVIEW_BOX))
        ->setTitle(LoadString(ids::IDS_PREVIEW_WINDOW));
    SetText(1023, LoadString(ids::IDS_VIDEO_FORMAT_LABEL));
    SetText(1024, LoadString(ids::IDS_AUDIO_FORMAT_LABEL));
    SetText(1025, LoadString(ids::IDS_SIZE_LABEL));
    SetText(1026, LoadString(ids::IDS_PLAY_TIME_LABEL));
    SetText(IDC_TIME, QStringLiteral("00:00/00:00"));
    // The read-only edits sit on the pane as its texts do.
    for (int id : {IDC_VIDEO_FORMAT, IDC_AUDIO_FORMAT}) {
        QWidget* edit = GetDlgItem(id);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(palette);
    }

    // Scaling comes before the toolbar and the video area are placed, since both take their
    // position from controls in this list.
    if (DpiFont()) {
        for (int id :
             {IDC_TITLE_BOX, IDC_PREVIEW_BOX, IDC_VIDEO_AREA, IDC_TOOLBAR_PLACE, 1023, 1024, 1025,
              1026, IDC_VIDEO_FORMAT, IDC_AUDIO_FORMAT, IDC_SIZE, IDC_PLAY_TIME, IDC_TIME})
            ScaleControl(GetDlgItem(id));
    }

    m_playEnabled = false;
    const QPixmap strip = LoadResourceImage(ids::IDR_PANE_TOOLBAR);
    if (strip.isNull()) return 0;
    m_toolbar = new QToolBar(this);
    m_toolbar->setIconSize(QSize(16, 15));
    m_toolbar->setMovable(false);
    // The three buttons fit the place as the system's flat toolbar has them: no margins.
    m_toolbar->setContentsMargins(0, 0, 0, 0);
    m_toolbar->layout()->setContentsMargins(0, 0, 0, 0);
    m_toolbar->layout()->setSpacing(0);
    auto action = [&](int index, const QString& tip) {
        // The strip holds cells 16 pixels wide and 15 high side by side; index 2 starts at x = 32.
        QAction* a = m_toolbar->addAction(QIcon(strip.copy(index * 16, 0, 16, 15)), tip);
        a->setStatusTip(tip);
        return a;
    };
    m_play = action(0, QStringLiteral("Play"));
    m_pause = action(1, QStringLiteral("Pause"));
    m_pause->setCheckable(true);
    m_toolbar->addSeparator();
    m_stopAction = action(2, QStringLiteral("Stop"));
    connect(m_play, &QAction::triggered, this, [this] { OnPlay(); });
    connect(m_pause, &QAction::triggered, this, [this] { OnPause(); });
    connect(m_stopAction, &QAction::triggered, this, [this] { OnStop(); });
    m_toolbar->setGeometry(GetDlgItem(IDC_TOOLBAR_PLACE)->geometry().adjusted(1, 1, -1, -1));
    m_toolbarCreated = true;

    // The video area: the picture's size, centred in the preview box, 25 pixels below its top.
    const QRect box = GetDlgItem(IDC_PREVIEW_BOX)->geometry();
    // The added 1 puts the odd pixel on the left: a box 200 wide and a picture 161 wide leave 39,
    // and the picture starts 20 in.
    const int x = box.left() + (box.width() - m_picture.GetWidth() + 1) / 2;
    m_videoOrigin = QPoint(x, box.top() + 25);
    MoveVideoArea(QRect(m_videoOrigin, m_picture.Size()));
    // The pane paints the area itself (the picture or the player's frames).
    GetDlgItem(IDC_VIDEO_AREA)->hide();

    m_player = m_engine.PlyOpen(source ? 0 : 1);
    const QRect area = VideoArea();
    // The pane's own window serves as both owner and video window, so the frames arrive on the
    // surface that paintEvent reads.
    m_engine.PlySetVideoWindowProp(m_player, hwnd(), hwnd(), area.x(), area.y(), area.width(),
                                   area.height());
    m_engine.PlySetProfessionalPlayer(m_player, 0);
    UpdateActions();
    show();
    return 1;
}

// The control is hidden, but its geometry remains the one record of where the video goes; painting
// and mouse clicks both read it.
QRect CInfoPlayForm::VideoArea() const
{
    return GetDlgItem(IDC_VIDEO_AREA)->geometry();
}

QString CInfoPlayForm::Text(int id) const
{
    QWidget* w = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    return QString();
}

void CInfoPlayForm::SetText(int id, const QString& text)
{
    QWidget* w = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
        // Puts the start of a long text in view, not its end.
        edit->setCursorPosition(0);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    }
}

void CInfoPlayForm::MoveVideoArea(const QRect& r)
{
    GetDlgItem(IDC_VIDEO_AREA)->setGeometry(r);
    update();
}

// Both panes must have been through Create, because the player handles are read here. The engine
// is told from the converted side alone; the source pane just keeps the pointer, which is not
// owned.
void CInfoPlayForm::SetOtherPane(CInfoPlayForm* other)
{
    m_other = other;
    if (!m_source && other) m_engine.PlySetOtherPlayer(m_player, other->m_player);
}

// Returns the engine's code as it came. CNV_ERR_AUDIO_DEVICE still counts as loaded, so the caller
// can get a nonzero result for a pane that has a file. Play is not enabled here: EnablePlay does
// that, and it has to follow a successful open because it ignores a pane without a file.
int CInfoPlayForm::OpenFile(const QString& path, int fileType)
{
    // A pause still running from the previous clip would otherwise mark the new one as ended.
    m_endPause.stop();
    m_path = path;
    m_fileType = fileType;
    m_playedOnce = false;
    m_withAudio = true;
    m_videoExists = false;
    m_fileLoaded = false;
    // The encoded path is a temporary that is gone once this statement ends.
    const int r = m_engine.PlyOpenFile(m_player, QFile::encodeName(path).constData(), fileType);
    if (r != 0 && r != CNV_ERR_AUDIO_DEVICE) {
        m_showPicture = true;
        update();
        UpdateActions();
        return r;
    }
    m_fileLoaded = true;
    m_videoExists = m_engine.PlyIsVideoExist(m_player) != 0;
    // A clip with sound alone keeps the pane's picture, at the picture's own place and size.
    m_showPicture = !m_videoExists;
    if (m_videoExists) {
        int x = 0, y = 0, w = 0, h = 0;
        m_engine.PlyGetVideoSizes(m_player, x, y, w, h);
        MoveVideoArea(QRect(x, y, w, h));
    } else {
        MoveVideoArea(QRect(m_videoOrigin, m_picture.Size()));
    }
    ShowInfo(m_engine.PlyGetFileInfo(m_player));
    UpdateActions();
    return r;
}

// Null leaves the texts as they are.
void CInfoPlayForm::ShowInfo(const _FileInfoStruct* info)
{
    if (!info) return;
    SetText(IDC_AUDIO_FORMAT,
            FormatText(info->audioFormat, FieldText(info->audioCodecName), ids::IDS_NO_AUDIO));
    SetText(IDC_VIDEO_FORMAT,
            FormatText(info->videoFormat, FieldText(info->videoCodecName), ids::IDS_NO_VIDEO));
    SetText(IDC_SIZE, FormatFileSize(info->fileSize));
    OnPlayerDuration(info->duration);
}

// Zero means no duration is known yet and changes nothing; WM_PLAYER_DURATION can bring one later.
// The converter is told the length as well, through its own handle and not the player's.
void CInfoPlayForm::OnPlayerDuration(uint32_t ms)
{
    if (ms == 0) return;
    m_totalTime = FormatClock(ms);
    SetText(IDC_TIME, QStringLiteral("00:00/") + m_totalTime);
    SetText(IDC_PLAY_TIME, FormatPlayTime(ms));
    m_engine.SetASFDuration(m_converter, ms);
}

// Positions that arrive after a stop are dropped, so a late message cannot overwrite the clock set
// back to zero.
void CInfoPlayForm::OnPlayerPosition(uint32_t ms)
{
    if (m_stopped) return;
    SetText(IDC_TIME, FormatClock(ms) + QLatin1Char('/') + m_totalTime);
}

void CInfoPlayForm::CloseFile()
{
    m_endPause.stop();
    // Set before anything repaints, so paintEvent draws the picture and does not ask the player
    // for a frame of a file being closed.
    m_showPicture = true;
    m_playEnabled = false;
    // A running or paused clip is ended before its file is closed.
    if (m_playing) {
        m_engine.PlyPlayEnd(m_player);
        m_playing = false;
        m_paused = false;
        m_stopped = true;
    }
    m_engine.PlyCloseFile(m_player);
    m_fileLoaded = false;
    for (int id : {IDC_AUDIO_FORMAT, IDC_VIDEO_FORMAT, IDC_SIZE, IDC_PLAY_TIME})
        SetText(id, QString());
    SetText(IDC_TIME, QStringLiteral("00:00/00:00"));
    MoveVideoArea(QRect(m_videoOrigin, m_picture.Size()));
    // Paints at once instead of waiting for the event loop, so the last frame is gone when this
    // returns.
    repaint();
    UpdateActions();
}

void CInfoPlayForm::EnablePlay(bool enable)
{
    if (!m_fileLoaded) return;
    m_playEnabled = enable;
    UpdateActions();
}

void CInfoPlayForm::ReleaseOtherPane()
{
    if (!m_other) return;
    if (m_source && !m_other->FileLoaded()) return;
    m_other->EnablePlay(true);
}

// Starts the clip, or resumes it when paused; a clip already running is left alone. The other
// pane's Play is locked first, and each failing path unlocks it again and leaves the playing flags
// as they were. An audio device error is reported and tried once more. If it comes back, a clip
// with video is started without sound, while one without video gives up. Other errors go to the
// common check below.
void CInfoPlayForm::OnPlay()
{
    m_withAudio = true;
    if (m_playing && !m_paused) return;
    if (m_other) m_other->EnablePlay(false);
    // A paused clip goes on through PlyStart; PlyPlay is for a fresh start.
    if (m_paused) {
        m_engine.PlyStart(m_player);
    } else {
        int r = m_engine.PlyPlay(m_player, m_withAudio);
        if (r == CNV_ERR_AUDIO_DEVICE) {
            CMsgBox().ShowError(r, true);
            r = m_engine.PlyPlay(m_player, m_withAudio);
            if (r == CNV_ERR_AUDIO_DEVICE) {
                if (!m_videoExists) {
                    CMsgBox().ShowError(r + 2, true);
                    ReleaseOtherPane();
                    UpdateActions();
                    return;
                }
                m_withAudio = false;
                CMsgBox().ShowError(r + 1, true);
                r = m_engine.PlyPlay(m_player, 0);
            }
        }
        // Any other failure is its own: one box, and the pane stays as it was.
        if (r != 0) {
            CMsgBox().ShowError(r, false);
            ReleaseOtherPane();
            UpdateActions();
            return;
        }
    }
    m_playing = true;
    m_stopped = false;
    m_paused = false;
    m_playedOnce = true;
    UpdateActions();
}

// Toggles between pause and resume. m_playing stays set during a pause, which is why Stop and
// StopIfPlaying also work on a paused clip.
void CInfoPlayForm::OnPause()
{
    if (!m_playing || m_stopped) return;
    if (m_paused) {
        m_engine.PlyStart(m_player);
    } else {
        m_engine.PlyPause(m_player);
    }
    m_paused = !m_paused;
    UpdateActions();
}

void CInfoPlayForm::OnStop()
{
    if (!m_playing) return;
    ReleaseOtherPane();
    m_engine.PlyStop(m_player);
    // Must come before m_stopped is set, or OnPlayerPosition would return early and leave the old
    // time on show.
    OnPlayerPosition(0);
    m_stopped = true;
    m_playing = false;
    m_paused = false;
    UpdateActions();
}

void CInfoPlayForm::StopIfPlaying()
{
    if (m_playing) OnStop();
}

void CInfoPlayForm::PaletteChanged()
{
    if (m_player) m_engine.PlyPaletteChange(m_player);
}

void CInfoPlayForm::OnPlayerEnded()
{
    // The last picture stays a moment before the pane shows the clip as stopped.
    m_endPause.start(kEndPauseMs, this);
}

// Runs when the pause after the last picture is over. It writes the clock itself because m_stopped
// is already set and OnPlayerPosition would ignore the call. Unlike OnStop it sends the player no
// stop.
void CInfoPlayForm::EndOfClip()
{
    m_stopped = true;
    m_playing = false;
    m_paused = false;
    SetText(IDC_TIME, QStringLiteral("00:00/") + m_totalTime);
    ReleaseOtherPane();
    UpdateActions();
}

void CInfoPlayForm::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_endPause.timerId()) {
        CScaledDialog::timerEvent(e);
        return;
    }
    // Qt timers repeat until stopped, so without this the clip would be ended again and again.
    m_endPause.stop();
    EndOfClip();
}

// A paint message only schedules a repaint; the player is asked for its frame later, in
// paintEvent. WM_PLAYER_FINISHED counts as the end of the clip when its wParam is nonzero. For a
// graph event the player is called and the result dropped.
void CInfoPlayForm::OnEngineMessage(const MSG& msg)
{
    switch (msg.message) {
    case WM_PAINT:
        update();
        break;
    case WM_PLAYER_ENDED:
        OnPlayerEnded();
        break;
    case WM_PLAYER_FINISHED:
        if (msg.wParam) OnPlayerEnded();
        break;
    case WM_PLAYER_POSITION:
        OnPlayerPosition(uint32_t(msg.wParam));
        break;
    case WM_PLAYER_DURATION:
        OnPlayerDuration(uint32_t(msg.wParam));
        break;
    case WM_PLAYER_GRAPH_EVENT:
        m_engine.PlyGetPlayerEvent(m_player);
        break;
    default:
        break;
    }
}

// Brings the buttons in line with the flags, so it follows each change of state. Play stays
// available during a pause, as it resumes the clip. Before the toolbar exists the call does
// nothing, since the actions are not there yet.
void CInfoPlayForm::UpdateActions()
{
    if (!m_toolbarCreated) return;
    m_play->setEnabled(m_playEnabled && !(m_playing && !m_paused));
    m_pause->setEnabled(m_playing);
    m_pause->setChecked(m_paused);
    m_stopAction->setEnabled(!m_stopped);
}

// Draws either the pane's picture or the player's current frame. For a frame the area is first
// filled black, which is what stays visible if there is no surface or no pixels to copy. Then the
// player redraws into the surface, and the part inside the pane is copied out and painted.
void CInfoPlayForm::paintEvent(QPaintEvent* e)
{
    CScaledDialog::paintEvent(e);
    QPainter painter(this);
    if (m_showPicture) {
        m_picture.Draw(painter, m_videoOrigin.x(), m_videoOrigin.y());
        return;
    }
    const QRect area = VideoArea();
    painter.fillRect(area, Qt::black);
    const std::shared_ptr<mwkwin::WindowSurface> surface = Surface();
    if (!surface) return;
    {
        // What the player draws for this redraw asks for no further paint.
        mwkwin::SurfacePaint paint(*surface);
        m_engine.PlyReDraw(m_player);
    }
    // The area's pixels, copied under the lock and made opaque (the surface leaves the top byte
    // 0), then drawn once the player may draw again.
    QImage frame;
    QPoint at;
    {
        mwkwin::SurfaceLock lock(*surface);
        const mwkwin::WindowSurface::Pixels& px = lock.pixels();
        if (!px.bits) return;
        // The surface can be smaller than the area, and pixels beyond it must not be read. An area
        // of 160 by 120 at (20, 25) on a surface of 100 by 100 leaves 80 by 75.
        const QRect visible = area.intersected(QRect(0, 0, px.width, px.height));
        if (visible.isEmpty()) return;
        at = visible.topLeft();
        frame = QImage(visible.size(), QImage::Format_RGB32);
        for (int y = 0; y < visible.height(); ++y) {
            // The stride is in bytes and a pixel takes four, hence the division to step in pixels.
            const uint32_t* from =
                px.bits + size_t(visible.top() + y) * (px.stride / 4) + visible.left();
            auto* to = reinterpret_cast<uint32_t*>(frame.scanLine(y));
            for (int x = 0; x < visible.width(); ++x) to[x] = from[x] | 0xFF000000u;
        }
    }
    painter.drawImage(at, frame);
}

// A left click on the video works as a play and pause button, but only while Play is enabled for
// this pane. With a clip playing or paused OnPause toggles it; otherwise OnPlay starts the loaded
// file. The event goes on to the base class in either case.
void CInfoPlayForm::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_playEnabled &&
        VideoArea().contains(e->position().toPoint())) {
        if (m_playing) {
            OnPause();
        } else if (m_fileLoaded || m_paused) {
            OnPlay();
        }
    }
    CScaledDialog::mousePressEvent(e);
}

void CInfoPlayForm::moveEvent(QMoveEvent* e)
{
    // A move can arrive before Create has opened the player, so the handle is checked.
    if (m_player) m_engine.PlyWindowPosChanged(m_player);
    CScaledDialog::moveEvent(e);
}
