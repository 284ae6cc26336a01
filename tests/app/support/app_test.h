// What every test of the desktop program stands on: a QApplication on Qt's offscreen platform
// (or an X server of its own, for the Xvfb checks), a fresh settings folder per test, recording
// fakes for the boxes and the sound, and the display as the test sets it.
#pragma once

#include "app/msg_box.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <QString>

class QImage;
class QMessageBox;

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace apptest
{

// Boxes and the sound in one log, so a test sees their order.
struct ServiceCall {
    bool sound = false; // else a box
    QString text;
    QString caption;
    uint32_t style = 0;
    unsigned iconId = 0;
};

class RecordingServices : public IMsgBoxBackend, public ISoundService
{
public:
    int Show(const CMsgBoxParams& p) override;
    void PlayExclamation() override;

    std::vector<ServiceCall> calls;
    std::deque<int> answers; // given in turn; IDOK (or IDYES) when none is left
};

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // $XDG_CONFIG_HOME of this test: Quorvel/Tessaly.conf lives below it.
    std::string ConfigFile() const { return config.file("Quorvel/Tessaly.conf"); }
    // Points the settings store somewhere else (for an unwritable store).
    void UseConfigHome(const std::string& path);

    mwktest::TempDir config;
    RecordingServices services;
};

// Keeps a picture in tests/app/screenshots/ of the build, for a person to see.
void KeepScreenshot(const QImage& image, const QString& name);

// Runs the event loop until pred holds or timeoutMs pass; the result of pred.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// Once a QMessageBox is up as the active modal widget, runs act on it (which must close it);
// set this up before the call that shows the box.
void WhenBoxIsUp(std::function<void(QMessageBox*)> act);

} // namespace apptest
