// Tessaly as a user runs it: the real program, out of process, on an X server of this test's own
// (no window manager), driven by real input through xdotool and read back from the server
// (ffmpeg's x11grab, xwininfo, the window's title, the boxes the program writes to stderr). A
// stub xdg-open first in PATH records what help opens. The screenshots of every step stay in
// tests/app/screenshots/ of the build.
#include "app/engine.h"
#include "tests/app/support/app_test.h"
#include "tests/support/quad_clip.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/test_util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

bool AppTestWantsXServer()
{
    return true;
}

namespace
{

using mwktest::kQuadColours;
using mwktest::QuadColour;

// Window-relative places in the fixed 96-dpi layout (the client area is 634 x 415).
const QRect kSourcePane(0, 150, 212, 190);
const QRect kConvertedPane(418, 150, 216, 190);
const QPoint kConvert(317, 291);
const QPoint kConvertedPlay(451, 343);
const QRect kSaveAsIcon(30, 24, 20, 20);
const QRect kSourcePlayIcon(26, 334, 18, 18);
const QRect kConvertedTime(532, 330, 84, 26);
const QRect kConvertButton(281, 280, 74, 23);

bool Near(QRgb p, const QuadColour& c, int tolerance)
{
    return std::abs(qRed(p) - c.r) <= tolerance && std::abs(qGreen(p) - c.g) <= tolerance &&
           std::abs(qBlue(p) - c.b) <= tolerance;
}

// The four colours of the quad clip at the quadrant centres of the picture inside area: the
// picture is the bounding box of the pixels near any of the four colours. "" when they are
// there, else what is wrong.
std::string QuadProblem(const QImage& image, const QRect& area, int tolerance)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            for (const QuadColour& c : kQuadColours)
                if (Near(image.pixel(x, y), c, tolerance)) box |= QRect(x, y, 1, 1);
    if (box.width() < 20 || box.height() < 20) return "no picture";
    const QPoint centres[4] = {
        {box.left() + box.width() / 4, box.top() + box.height() / 4},
        {box.left() + 3 * box.width() / 4, box.top() + box.height() / 4},
        {box.left() + box.width() / 4, box.top() + 3 * box.height() / 4},
        {box.left() + 3 * box.width() / 4, box.top() + 3 * box.height() / 4}};
    std::string problem;
    for (int i = 0; i < 4; ++i) {
        const QRgb p = image.pixel(centres[i]);
        if (!Near(p, kQuadColours[i], tolerance))
            problem += "quadrant " + std::to_string(i) + " is " + std::to_string(qRed(p)) + "," +
                       std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p)) + "; ";
    }
    return problem;
}

int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += pred(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The toolbar's Save As icon in colour (its blue disk), not greyed.
bool SaveAsOn(const QImage& window)
{
    return CountPixels(window, kSaveAsIcon, [](QRgb p) {
               return qBlue(p) > 150 && qRed(p) < 120 && qBlue(p) - qRed(p) > 60;
           }) > 10;
}

// The source pane's Play icon in colour (its green triangle), not greyed.
bool SourcePlayOn(const QImage& window)
{
    return CountPixels(window, kSourcePlayIcon,
                       [](QRgb p) { return qGreen(p) > 90 && qRed(p) < 60 && qBlue(p) < 60; }) > 5;
}

class Tessaly : public apptest::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        for (const char* tool : {"xdotool", "xwininfo", "ffmpeg"})
            ASSERT_TRUE(mwktest::requireTool(tool));
        program = std::string(std::getenv("MWK_BINARY_DIR")) + "/app/tessaly";
        // The stub viewer: it writes what it is asked to open.
        QDir().mkpath(Q(stubs.path()));
        helpLog = stubs.file("xdg-open.log");
        std::ofstream(stubs.file("xdg-open"))
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << mwktest::shellQuote(helpLog) << "\n";
        ASSERT_EQ(std::system(("chmod +x " + mwktest::shellQuote(stubs.file("xdg-open"))).c_str()),
                  0);
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        AppTest::TearDown();
    }
    static QString Q(const std::string& s) { return QString::fromStdString(s); }

    void Launch(const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MWK_AUDIO_DEVICE", "null");
        env.insert("MWK_NO_DIRECTSHOW", "1");
        env.insert("MWK_NO_QUICKTIME", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", Q(config.path()));
        env.insert("TMPDIR", Q(engineTemp.path()));
        env.remove("XDG_CURRENT_DESKTOP");
        env.insert("PATH", Q(stubs.path()) + ":" + env.value("PATH"));
        // In the sanitizer build: D-Bus keeps its connection data for the process's life (the X
        // platform plugin connects), which LeakSanitizer would report at the program's exit.
        std::ofstream(stubs.file("lsan.supp")) << "leak:libdbus-1.so\n";
        env.insert("LSAN_OPTIONS", "suppressions=" + Q(stubs.file("lsan.supp")));
        process.setProcessEnvironment(env);
        process.setStandardErrorFile(Q(stderrFile.file("stderr.txt")));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(Q(program), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // What the program wrote to stderr so far.
    std::string Stderr() const
    {
        QFile file(Q(stderrFile.file("stderr.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // The program's boxes so far, as it wrote them ("<code> icon <id>: <text>").
    QStringList Boxes() const
    {
        QStringList boxes;
        for (const QString& line : Q(Stderr()).split('\n'))
            if (line.startsWith("tessaly: box ")) boxes << line.mid(13);
        return boxes;
    }

    static mwktest::CommandResult X(const std::string& command)
    {
        return mwktest::runCommand(command + " 2>&1");
    }

    // The first visible window with that title, waited for.
    std::string FindWindow(const std::string& title)
    {
        const auto r = X("timeout 30 xdotool search --sync --onlyvisible --name " +
                         mwktest::shellQuote("^" + title + "$"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output.substr(0, r.output.find('\n'));
    }

    std::string Title()
    {
        const auto r = X("xdotool getwindowname " + window);
        return r.output.substr(0, r.output.find('\n'));
    }

    bool WaitForTitle(const std::string& title)
    {
        return apptest::WaitUntil([&] { return Title() == title; }, 20000);
    }

    QRect Geometry(const std::string& id)
    {
        const auto r = X("xwininfo -id " + id);
        const auto field = [&](const char* name) {
            const QRegularExpression re(QString(name) + ":\\s*(-?\\d+)");
            return re.match(Q(r.output)).captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                     field("Height"));
    }

    // No window manager: the program's own activateWindow and this give it the keys.
    void Focus() { X("xdotool windowfocus --sync " + window); }
    void Key(const std::string& keys) { X("xdotool key --delay 30 " + keys); }
    void Type(const std::string& text) { X("xdotool type --delay 5 " + mwktest::shellQuote(text)); }
    void Click(const QPoint& inWindow)
    {
        const QPoint p = frame.topLeft() + inWindow;
        X("xdotool mousemove --sync " + std::to_string(p.x()) + " " + std::to_string(p.y()) +
          " click 1");
    }

    // The main window as the server shows it (window coordinates), kept under name.
    QImage Grab(const QString& name)
    {
        const QString dir =
            QString::fromUtf8(std::getenv("MWK_BINARY_DIR")) + "/tests/app/screenshots";
        QDir().mkpath(dir);
        const QString path = dir + "/end-to-end-" + name + ".png";
        const auto r = X("ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1024x768 -i " +
                         std::string(std::getenv("DISPLAY")) + " -frames:v 1 " +
                         mwktest::shellQuote(path.toStdString()));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        QImage screen(path);
        return screen.convertToFormat(QImage::Format_RGB32).copy(frame);
    }

    // Grabs until pred holds for the grab (a steady state), or 15 s pass; the last grab.
    QImage GrabWhen(const QString& name, const std::function<bool(const QImage&)>& pred)
    {
        QImage image;
        apptest::WaitUntil(
            [&] {
                image = Grab(name);
                return pred(image);
            },
            15000);
        return image;
    }

    std::string program;
    mwktest::TempDir stubs, stderrFile, engineTemp, work;
    std::string helpLog;
    QProcess process;
    std::string window;
    QRect frame;
};

TEST_F(Tessaly, OpenConvertPreviewSave)
{
    const std::string clip = work.file("quad.avi");
    mwktest::makeQuadClip(clip);
    const std::string bad = work.file("bad.avi");
    std::ofstream(bad) << "This is not a clip.\n";
    const std::string out = work.file("out");
    QDir().mkpath(Q(out));
    // Where Save As starts: the result's name is then what the dialog offers.
    QDir().mkpath(Q(config.path()) + "/Quorvel");
    std::ofstream(config.file("Quorvel/Tessaly.conf"))
        << "[General]\nInitialDirectorySave=" << out << "/\n";

    ASSERT_NO_FATAL_FAILURE(Launch({}));
    window = FindWindow("Quorvel Tessaly");
    ASSERT_FALSE(window.empty());
    frame = Geometry(window);
    EXPECT_EQ(frame, QRect(192, 164, 634, 415));
    Focus();
    const QImage start = Grab("start");
    EXPECT_FALSE(SaveAsOn(start));

    // Ctrl+O with the focus in a pane, the path typed into the dialog.
    Click(QPoint(243, 94)); // the settings pane's "Smooth motion" radio, already chosen
    Key("ctrl+o");
    QTest::qWait(500);
    Type(clip);
    Key("Return");
    ASSERT_TRUE(WaitForTitle("Quorvel Tessaly - quad.avi")) << Title();
    const QImage opened =
        GrabWhen("opened", [](const QImage& w) { return QuadProblem(w, kSourcePane, 8).empty(); });
    EXPECT_EQ(QuadProblem(opened, kSourcePane, 8), "");
    EXPECT_TRUE(SourcePlayOn(opened));

    // Convert: the converted pane fills with the result's first picture, Save As turns on.
    Click(kConvert);
    const QImage converted = GrabWhen("converted", [](const QImage& w) {
        return QuadProblem(w, kConvertedPane, 24).empty() && SaveAsOn(w);
    });
    EXPECT_EQ(QuadProblem(converted, kConvertedPane, 24), "");
    EXPECT_TRUE(SaveAsOn(converted));
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join("\n").toStdString();

    // Play the result: the source's Play goes off and the time moves; after the end the source
    // Play comes back and the time stands at its start again.
    Focus();
    Click(kConvertedPlay);
    const QImage playing = GrabWhen("playing", [](const QImage& w) { return !SourcePlayOn(w); });
    EXPECT_FALSE(SourcePlayOn(playing));
    QTest::qWait(1200);
    const QImage later = Grab("playing-later");
    EXPECT_NE(later.copy(kConvertedTime), playing.copy(kConvertedTime));
    const QImage ended = GrabWhen("played", [](const QImage& w) { return SourcePlayOn(w); });
    EXPECT_TRUE(SourcePlayOn(ended));
    EXPECT_EQ(ended.copy(kConvertedTime), converted.copy(kConvertedTime));

    // Ctrl+S: the dialog offers "quad" in the QVM filter; Return takes it.
    // The engine keeps its temp files in a private folder below TMPDIR.
    QStringList temps;
    for (QDirIterator it(Q(engineTemp.path()), {"*.qvm"}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        temps << it.next();
    ASSERT_EQ(temps.size(), 1) << temps.join(" ").toStdString();
    const std::string tempResult = temps[0].toStdString();
    const std::vector<uint8_t> result = mwktest::readFile(tempResult);
    Key("ctrl+s");
    QTest::qWait(800);
    Key("Return");
    const std::string saved = out + "/quad.qvm";
    ASSERT_TRUE(apptest::WaitUntil([&] { return QFileInfo::exists(Q(saved)); }, 15000));
    QTest::qWait(300);
    const std::vector<uint8_t> savedBytes = mwktest::readFile(saved);
    EXPECT_EQ(savedBytes, result);
    const mwktest::QvmDemux demux = mwktest::demuxQvm(savedBytes);
    EXPECT_TRUE(demux.ok);
    EXPECT_FALSE(demux.video.empty());
    EXPECT_FALSE(demux.audio.empty());
    // The engine's own QVM reader (the converted pane's player) takes it whole: H.263 and the
    // input's length.
    {
        CEngine& engine = MwkEngine();
        const unsigned long h = engine.PlyOpen(1);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(engine.PlyOpenFile(h, saved.c_str(), FILE_TYPE_QVM), 0);
        const _FileInfoStruct* info = engine.PlyGetFileInfo(h);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->videoFormat, 9u);
        EXPECT_NEAR(double(info->duration), 3000.0, 200.0);
        engine.PlyCloseFile(h);
        engine.PlyClose(h);
    }
    const QImage stored = GrabWhen("saved", [](const QImage& w) { return !SaveAsOn(w); });
    EXPECT_FALSE(SaveAsOn(stored));

    // F1: help opens through xdg-open, as a file URL of the installed help.
    Focus();
    Key("F1");
    ASSERT_TRUE(apptest::WaitUntil([&] { return QFileInfo::exists(Q(helpLog)); }, 10000));
    std::ifstream log(helpLog);
    std::string opened_url;
    std::getline(log, opened_url);
    EXPECT_EQ(opened_url,
              "file://" + std::string(std::getenv("MWK_BINARY_DIR")) + "/app/quorveltessaly.html");

    // Help > About, by the menu's keys; OK (the default button) closes it.
    Key("alt+h");
    QTest::qWait(400);
    Key("a");
    const std::string about = FindWindow("About");
    ASSERT_FALSE(about.empty());
    EXPECT_EQ(Geometry(about).size(), QSize(401, 189)); // 267 x 116 dialog units
    QTest::qWait(300);
    Grab("about");
    X("xdotool windowfocus --sync " + about);
    Key("Return");
    ASSERT_TRUE(apptest::WaitUntil(
        [&] { return X("xdotool search --onlyvisible --name '^About$'").exitCode != 0; }, 10000));
    Focus();

    // A text file called bad.avi: box 1, then the program stands as at its start.
    Key("ctrl+o");
    QTest::qWait(800);
    Type(bad);
    Key("Return");
    ASSERT_TRUE(apptest::WaitUntil([&] { return !Boxes().isEmpty(); }, 15000));
    EXPECT_EQ(Boxes(), QStringList{"1 icon 148: bad.avi:\\nUnsupported or corrupted file."});
    QTest::qWait(500);
    Grab("bad-box");
    Key("Return");
    ASSERT_TRUE(WaitForTitle("Quorvel Tessaly")) << Title();
    const QImage refused = Grab("refused");
    EXPECT_EQ(refused.copy(kConvertButton), start.copy(kConvertButton)); // Convert off again

    // File > Exit asks nothing.
    Focus();
    Key("alt+f");
    QTest::qWait(400);
    Key("x");
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << Stderr();
    EXPECT_EQ(Boxes().size(), 1);
}

TEST_F(Tessaly, AClipThatDoesNotExistEndsTheStart)
{
    const std::string missing = work.file("no such clip.avi");
    ASSERT_NO_FATAL_FAILURE(Launch({Q(missing)}));
    window = FindWindow("Quorvel Tessaly");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(apptest::WaitUntil([&] { return !Boxes().isEmpty(); }, 10000));
    EXPECT_EQ(Boxes(),
              QStringList{Q("1 icon 148: " + missing + ":\\nUnsupported or corrupted file.")});
    Focus();
    Key("Return");
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 1) << Stderr();
}

// Naming no usable server (none, or one nobody serves) and no platform: a sentence and exit 2,
// not Qt's abort.
TEST_F(Tessaly, WithoutADisplayItSaysSo)
{
    for (const char* display : {"", ":987"}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (*display) env.insert("DISPLAY", display);
        env.insert("XDG_CONFIG_HOME", Q(config.path()));
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(Q(program), QStringList{});
        ASSERT_TRUE(run.waitForFinished(30000)) << display;
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << display;
        EXPECT_EQ(run.exitCode(), 2) << display;
        EXPECT_TRUE(run.readAllStandardError().contains("Tessaly needs a display\n")) << display;
    }
}

} // namespace
