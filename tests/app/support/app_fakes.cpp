#include "tests/app/support/app_test.h"

#include "app/bridge/display_info.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace apptest
{

int RecordingServices::Show(const CMsgBoxParams& p)
{
    calls.push_back({false, p.text, p.caption, p.style, p.iconId});
    if (!answers.empty()) {
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    return (p.style & MB_TYPEMASK) == MB_OK ? IDOK : IDYES;
}

void RecordingServices::PlayExclamation()
{
    calls.push_back({true, {}, {}, 0, 0});
}

void AppTest::SetUp()
{
    UseConfigHome(config.path());
    MsgBoxServices::Set(&services, &services);
    DisplayInfo::Set(24, 96, 96);
}

void AppTest::TearDown()
{
    MsgBoxServices::Set(nullptr, nullptr);
    DisplayInfo::Reset();
}

void AppTest::UseConfigHome(const std::string& path)
{
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    // QSettings reads the folder once per process; tell it again for every test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(path));
}

void KeepScreenshot(const QImage& image, const QString& name)
{
    const QString dir = QString::fromUtf8(std::getenv("MWK_BINARY_DIR")) + "/tests/app/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + name));
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

void WhenBoxIsUp(std::function<void(QMessageBox*)> act)
{
    QTimer::singleShot(0, [act = std::move(act)]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            act(box);
        } else {
            WhenBoxIsUp(std::move(act));
        }
    });
}

} // namespace apptest
