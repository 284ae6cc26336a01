// The main of the program's test executables: Qt set up as the program sets it up, on the
// offscreen platform unless the executable asks for an X server of its own
// (AppTestWantsXServer: an Xvfb started here, one per process and so one per test, as CTest runs
// them), and a watchdog that ends a hanging case with its name.
#include "app/app_startup.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

class Watchdog : public ::testing::EmptyTestEventListener
{
public:
    explicit Watchdog(int seconds) : m_seconds(seconds), m_thread([this] { Run(); }) {}
    ~Watchdog() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard lock(m_mutex);
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds);
        m_armed = true;
        m_cv.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            if (!m_armed) {
                m_cv.wait(lock);
                continue;
            }
            if (m_cv.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
                std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "watchdog: %s hangs (over %d s)\n", m_name.c_str(), m_seconds);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const int m_seconds;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_name;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_quit = false;
    std::thread m_thread;
};

pid_t g_xvfb = 0;

} // namespace

// An executable whose cases need a real X server defines this to return true.
__attribute__((weak)) bool AppTestWantsXServer();

// Leaks in libraries the tests do not own, that LeakSanitizer would otherwise report at exit:
// D-Bus keeps its connection data for the process's life (the X platform plugin connects).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace
{

// An X server of this process's own: Xvfb picks a free display and writes its number to the
// pipe once it takes connections.
bool StartXvfb()
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-dpi",
               "96", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopXvfb()
{
    if (g_xvfb <= 0) return;
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const bool xvfb = AppTestWantsXServer && AppTestWantsXServer();
    // Listing the cases needs no display.
    if (xvfb && !::testing::GTEST_FLAG(list_tests)) {
        if (!StartXvfb()) {
            std::fprintf(stderr, "could not start Xvfb (scripts/install-deps.sh installs it)\n");
            return 1;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else if (!xvfb) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "minimal", 1);
    }
    // Nothing a test does reaches the user's own folders: settings and runtime files go to a
    // folder of this process (each test then points the settings at its own).
    char base[] = "/tmp/tessaly-test-XXXXXX";
    if (!mkdtemp(base)) return 1;
    setenv("XDG_CONFIG_HOME", base, 1);
    setenv("XDG_RUNTIME_DIR", base, 1);
    PrepareQtEnvironment();
    int status;
    {
        QApplication app(argc, argv);
        auto* watchdog = new Watchdog(60);
        ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
        status = RUN_ALL_TESTS();
    }
    StopXvfb();
    std::system(("rm -rf '" + std::string(base) + "'").c_str());
    return status;
}
