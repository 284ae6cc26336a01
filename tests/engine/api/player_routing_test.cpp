// Which players a handle holds and which one each file goes to, for platforms with and without
// DirectShow and QuickTime, shown with stand-in players that log what reaches them.
#include "engine/api/player.h"
#include "engine/api/player_test_hooks.h"
#include "engine/api/ply_api.h"
#include "engine/play/player_base.h"
#include "engine/probe/media_probe.h"
#include "engine/util/file_info_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using plytest::PlayerKind;

// These short names serve as log prefix, as the key for Made and as the value of Platform's
// `fail`, so they must stay distinct.
const char* Name(PlayerKind k)
{
    switch (k) {
    case PlayerKind::DirectShow:
        return "ds";
    case PlayerKind::Own:
        return "own";
    default:
        return "qt";
    }
}

// Shared by the factory and the fakes, in call order. Tests clear it right before the calls they
// compare, because the comparisons are exact.
std::vector<std::string> g_log;

// Each logged call adds one line led by the player's name, and the result fields decide what the
// mapped calls return. The log lives outside the object because the destructor's line must outlast
// it.
class FakePlayer : public CPlayerBase
{
public:
    FakePlayer(PlayerKind kind, BOOL converted) : m_name(Name(kind))
    {
        g_log.push_back("make " + m_name + (converted ? " converted" : ""));
    }
    ~FakePlayer() override { Log("delete"); }

    // Only type 1 counts as having video. The flags are set even when openResult is a failure, so
    // the result alone tells the caller that the open failed.
    int OpenFile(const char*, int type) override
    {
        Log("open " + std::to_string(type));
        m_hasVideo = type == 1;
        m_hasAudio = TRUE;
        return openResult;
    }
    int CloseFile() override { return Log("close"), closeResult; }
    int Play(BOOL withAudio) override
    {
        return Log("play " + std::to_string(withAudio)), playResult;
    }
    void Pause() override { Log("pause"); }
    void Start() override { Log("start"); }
    void Stop() override { Log("stop"); }
    void ReDraw() override { Log("redraw"); }
    // The record is handed over whatever infoResult says, which lets a test tell a failed
    // description from a failed open.
    int GetFileInfo(FileInfoRecord* record) override
    {
        *record = info;
        return infoResult;
    }
    void SetStretch(BOOL on) override { Log("stretch " + std::to_string(on)); }
    void SetVideoWindowProp(HWND owner, HWND, int, int, int, int) override
    {
        Log("window " + std::to_string(owner));
    }
    // The cast holds because, with the factory installed, the players that handles make are
    // FakePlayers.
    void SetOtherPlayer(CPlayerBase* other) override
    {
        Log(std::string("other ") + (other ? static_cast<FakePlayer*>(other)->m_name : "null"));
    }
    void PlayEnd() override { Log("end"); }
    void PaletteChange() override { Log("palette"); }
    int GetVideoPaletteEntries(int, int, int*, PALETTEENTRY*) override { return 0; }
    BOOL Professional() const { return m_professional; }

    int openResult = 0, closeResult = 0, playResult = 0, infoResult = 0;
    FileInfoRecord info;
    std::string m_name;

private:
    void Log(const std::string& what) { g_log.push_back(m_name + " " + what); }
};

// Borrowed pointers in order of creation: the handle owns the players, so an entry dangles once
// its handle is closed. Platform empties the list for the next round.
std::vector<FakePlayer*> g_made;

class PlayerRouting : public ::testing::Test
{
protected:
    void TearDown() override { plytest::ResetPlayerPlatform(); }

    // From now on handles see this platform; `fail` names a player that cannot be made.
    static void Platform(bool directShow, bool quickTime, const char* fail = "")
    {
        g_log.clear();
        g_made.clear();
        plytest::PlayerPlatform p;
        p.directShow = directShow;
        p.quickTime = quickTime;
        // The lambda keeps `fail` as a std::string of its own, since it is called after Platform
        // has returned. Returning null stands for a player that cannot be made, and leaves no
        // entry in g_made.
        p.make = [fail = std::string(fail)](PlayerKind kind, BOOL converted) -> CPlayerBase* {
            if (fail == Name(kind)) return nullptr;
            g_made.push_back(new FakePlayer(kind, converted));
            return g_made.back();
        };
        plytest::SetPlayerPlatform(p);
    }
    // Gives the first match in creation order, or null when no such player was made. Call it only
    // while the handle is open, because it reads m_name from the objects.
    static FakePlayer* Made(const char* name)
    {
        for (FakePlayer* p : g_made)
            if (p->m_name == name) return p;
        return nullptr;
    }
};

// Takes one handle per platform through its whole life: which players are made, where each file
// type goes, what is refused, who stays current and in which order the players are deleted. A
// converted pane gets just its own player, whatever the platform offers.
TEST_F(PlayerRouting, EachPaneHoldsThePlayersItsPlatformOffersAndRoutesEachType)
{
    struct Case {
        int converted;
        bool directShow, quickTime;
        std::vector<std::string> made;
        const char* avi;   // the player of AVI, WAV and QVM files
        const char* movie; // the player of QuickTime movies; null: refused
    };
    const std::vector<Case> cases = {
        {1, true, true, {"make own converted"}, "own", nullptr},
        {1, false, false, {"make own converted"}, "own", nullptr},
        {0, true, true, {"make ds", "make qt"}, "ds", "qt"},
        {0, true, false, {"make ds"}, "ds", nullptr},
        {0, false, true, {"make own", "make qt"}, "own", "qt"},
        {0, false, false, {"make own"}, "own", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.converted) + " ds " + std::to_string(c.directShow) + " qt " +
                     std::to_string(c.quickTime));
        Platform(c.directShow, c.quickTime);
        const unsigned long h = plyOpen(c.converted);
        ASSERT_NE(h, 0ul);
        EXPECT_EQ(g_log, c.made);
        // Types 0 and 3 are not refused by the handle: they go to the AVI player, which has to
        // judge the file itself.
        for (const int type : {1, 2, 4, 0, 3}) {
            g_log.clear();
            EXPECT_EQ(plyOpenFile(h, "clip", type), 0);
            EXPECT_EQ(g_log, std::vector<std::string>{std::string(c.avi) + " open " +
                                                      std::to_string(type)});
        }
        g_log.clear();
        if (c.movie) {
            EXPECT_EQ(plyOpenFile(h, "clip.mov", 5), 0);
            EXPECT_EQ(g_log, std::vector<std::string>{std::string(c.movie) + " open 5"});
        } else {
            EXPECT_EQ(plyOpenFile(h, "clip.mov", 5), CNV_ERR_UNSUPPORTED_FORMAT);
        }
        g_log.clear();
        // These types are refused before any player hears of them, hence the empty log.
        for (const int type : {8, 10}) EXPECT_EQ(plyOpenFile(h, "clip", type), 2);
        EXPECT_TRUE(g_log.empty());
        // The last open that reached a player keeps it current.
        plyStop(h);
        // With QuickTime the movie was opened last, so qt gets the stop. Without it the refused
        // types leave the AVI player current.
        EXPECT_EQ(g_log,
                  std::vector<std::string>{std::string(c.movie ? c.movie : c.avi) + " stop"});
        std::vector<std::string> deleted;
        // Built before plyClose, since Made must not look at deleted players. The list also fixes
        // the order: qt goes first, then ds or own.
        for (const char* n : {"qt", "ds", "own"})
            if (Made(n)) deleted.push_back(std::string(n) + " delete");
        g_log.clear();
        plyClose(h);
        EXPECT_EQ(g_log, deleted);
    }
}

TEST_F(PlayerRouting, WithoutDirectShowAllowedTheOwnPlayerTakesThePanesFlag)
{
    for (const BOOL converted : {FALSE, TRUE}) {
        Platform(true, true);
        {
            // The platform offers DirectShow, yet the FALSE passed as second argument makes the
            // pane use its own player.
            CPlayer player(converted, FALSE);
            EXPECT_EQ(g_log.front(), converted ? "make own converted" : "make own");
            EXPECT_EQ(g_log.size(), converted ? 1u : 2u); // a source pane keeps QuickTime
        }
    }
}

// The handle itself is still created when its player cannot be made. The failure shows at the
// first open, and playing is an invalid call because nothing became current.
TEST_F(PlayerRouting, AHandleWithoutItsPlayerRefusesFilesAsOutOfMemory)
{
    Platform(false, false, "own");
    const unsigned long h = plyOpen(0);
    ASSERT_NE(h, 0ul);
    EXPECT_EQ(plyOpenFile(h, "clip.avi", 1), CNV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(plyPlay(h, 1), CNV_ERR_INVALID_CALL);
    plyClose(h);
}

TEST_F(PlayerRouting, ResultsAreMappedAndTheRecordIsCopiedOnlyAfterASuccessfulOpen)
{
    Platform(false, false);
    const unsigned long h = plyOpen(1);
    FakePlayer* own = Made("own");
    ASSERT_NE(own, nullptr);
    std::memset(own->info.videoCodecName, 'v', sizeof(own->info.videoCodecName));
    own->info.videoFormat = FORMAT_CODEC;
    own->info.duration = 1234;
    own->info.audioFormat = FORMAT_AMR;
    std::strcpy(own->info.audioCodecName, "not copied");
    ASSERT_EQ(plyOpenFile(h, "clip", 4), 0);
    const _FileInfoStruct* info = plyGetFileInfo(h);
    EXPECT_EQ(std::string(info->videoCodecName), std::string(127, 'v'));
    // AMR is not FORMAT_CODEC, so the name set above stays behind.
    EXPECT_EQ(info->audioCodecName[0], 0);
    EXPECT_EQ(info->duration, 1234u);
    EXPECT_EQ(info->audioFormat, uint32_t(FORMAT_AMR));

    struct Case {
        int open, info, expected;
    };
    // Traced: the handle holds 1234 and the fake offers 1235. Through the five failed opens 1234
    // stays; {0, 3} does open, so 1235 is taken although 3 is returned; {0, 4} then offers 1236,
    // which is taken too.
    uint32_t recorded = 1234;
    for (const Case& c : std::vector<Case>{
             {2, 0, 1}, {1, 0, 1}, {5, 0, 2}, {6, 0, 6}, {99, 0, 7}, {0, 3, 3}, {0, 4, 4}}) {
        SCOPED_TRACE(std::to_string(c.open) + " " + std::to_string(c.info));
        own->openResult = c.open;
        own->infoResult = c.info;
        own->info.duration = recorded + 1;
        EXPECT_EQ(plyOpenFile(h, "clip", 1), c.expected);
        // A failed open leaves the record alone; a description that failed still fills it.
        if (c.open == 0) recorded = own->info.duration;
        EXPECT_EQ(plyGetFileInfo(h)->duration, recorded);
    }
    own->openResult = 0;
    own->playResult = 13;
    EXPECT_EQ(plyPlay(h, 1), CNV_ERR_AUDIO_DEVICE);
    own->closeResult = 2;
    EXPECT_EQ(plyCloseFile(h), CNV_ERR_CORRUPTED_FILE);
    plyClose(h);
}

TEST_F(PlayerRouting, PaneWideCallsReachThePlayersTheyName)
{
    Platform(true, true);
    const unsigned long converted = plyOpen(1);
    const unsigned long source = plyOpen(0);
    g_log.clear();
    plySetVideoWindowProp(source, 42, 42, 0, 0, 176, 145);
    EXPECT_EQ(g_log, (std::vector<std::string>{"qt window 42", "ds window 42"}));
    g_log.clear();
    plySetStretch(source, 1); // only an own player stretches, and this pane has none
    plySetStretch(converted, 1);
    EXPECT_EQ(g_log, std::vector<std::string>{"own stretch 1"});
    plySetProfessionalPlayer(source, 1);
    // The own player belongs to the converted handle, which was not switched, so it must stay
    // unflagged.
    for (FakePlayer* p : g_made) EXPECT_EQ(p->Professional(), p->m_name != "own") << p->m_name;

    // The link hands over the other handle's current player at the moment of the call.
    g_log.clear();
    // The source handle has opened no file yet, so it has no current player and null is handed
    // over.
    plySetOtherPlayer(converted, source);
    EXPECT_EQ(g_log, std::vector<std::string>{"own other null"});
    ASSERT_EQ(plyOpenFile(source, "clip.avi", 1), 0);
    g_log.clear();
    plySetOtherPlayer(converted, source);
    EXPECT_EQ(g_log, std::vector<std::string>{"own other ds"});
    plyClose(source);
    plyClose(converted);

    // Without DirectShow there is no link at all.
    Platform(false, false);
    const unsigned long a = plyOpen(1), b = plyOpen(0);
    ASSERT_EQ(plyOpenFile(b, "clip.avi", 1), 0);
    g_log.clear();
    plySetOtherPlayer(a, b);
    EXPECT_TRUE(g_log.empty());
    plyClose(a);
    plyClose(b);
}

} // namespace
