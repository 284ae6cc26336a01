// Small helpers every test suite uses: a private temp folder, running outside tools (ffmpeg,
// ffprobe, sox) and reading and writing whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mwktest
{

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when this goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct CommandResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs a shell command line; the caller builds it from paths the test itself made.
CommandResult runCommand(const std::string& commandLine);

// Fails the current test (ADD_FAILURE) when the tool is not on PATH, and returns false then:
// a missing oracle is an install fault, never a reason to skip.
bool requireTool(const std::string& tool);

// Runs "ffmpeg -nostdin -v error -y" with args (built from paths the test made); a non-zero exit
// fails the current test with ffmpeg's output.
void runFfmpeg(const std::string& args);

// Quotes a string for a POSIX shell.
std::string shellQuote(const std::string& s);

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const void* data, size_t size);
inline bool writeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    return writeFile(path, data.data(), data.size());
}

// The threads this process runs now; and once at most `expected` (a thread just joined may linger
// in the kernel's list for a moment), or after two seconds.
size_t threadCount();
size_t threadCountSettled(size_t expected);

} // namespace mwktest
