// libmwk.so exports the conversion and player API, the decoder's C API, the standard-output pair
// and the window registry's two calls, and nothing else: no internal API (enc..., the kernels,
// the rest of the platform layer) and no standard-library template instance that a caller could
// bind to by accident.
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{

bool isExportName(const std::string& name)
{
    static const std::set<std::string> cNames = {"DbgOut", "RedirectStdOut", "RestoreStdOut"};
    if (cNames.count(name)) return true;
    // The one registry that the desktop program and the engine share.
    static const std::set<std::string> registry = {
        "mwkwin::RegisterWindow(std::shared_ptr<mwkwin::WindowSink>)",
        "mwkwin::UnregisterWindow(unsigned long)"};
    if (registry.count(name)) return true;
    // The C++ functions carry their parameter types (nm -C); the C ones are bare names.
    for (const char* prefix : {"cnv", "ply"})
        if (name.rfind(prefix, 0) == 0 && name.find('(') != std::string::npos) return true;
    for (const char* prefix : {"h263d", "mdc"})
        if (name.rfind(prefix, 0) == 0 && name.find_first_of("(:<") == std::string::npos)
            return true;
    return false;
}

TEST(LibraryExports, ExactlyTheSystemsFunctions)
{
    ASSERT_TRUE(mwktest::requireTool("nm"));
    const char* bin = std::getenv("MWK_BINARY_DIR");
    ASSERT_TRUE(bin && *bin);
    const std::string lib = std::string(bin) + "/libmwk.so";
    const mwktest::CommandResult r =
        mwktest::runCommand("nm -D -C --defined-only --format=posix " + mwktest::shellQuote(lib));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // "name type [value [size]]": the name may hold spaces (parameter lists), the rest does not.
    const std::regex line(R"(^(.*) ([A-Za-z])( [0-9a-f]*)?( [0-9a-f]*)?$)");
    std::set<std::string> names;
    std::istringstream lines(r.output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        names.insert(m[1]);
    }
    for (const std::string& n : names) EXPECT_TRUE(isExportName(n)) << "exported: " << n;
    for (const char* required :
         {"cnvOpen()", "cnvClose(unsigned long)", "cnvStartConversion(unsigned long)",
          "plyOpen(int)", "plyClose(unsigned long)", "plyOpenFile(unsigned long, char const*, int)",
          "plyPlay(unsigned long, int)", "h263dOpen", "h263dDecodeFrame", "mdcOpen",
          "mdcDecodeFrame", "DbgOut", "RedirectStdOut", "RestoreStdOut",
          "mwkwin::RegisterWindow(std::shared_ptr<mwkwin::WindowSink>)",
          "mwkwin::UnregisterWindow(unsigned long)"})
        EXPECT_TRUE(names.count(required)) << "missing: " << required;
}

} // namespace
