// A player with every abstract operation of the base doing nothing, for tests that need a
// CPlayerBase (the rectangle rule, a linked other player) and override only what they look at.
#pragma once

#include "engine/play/player_base.h"

class StubPlayer : public CPlayerBase
{
public:
    int OpenFile(const char*, int) override { return 0; }
    int CloseFile() override { return 0; }
    int Play(BOOL) override { return 0; }
    void Pause() override {}
    void Start() override {}
    void Stop() override {}
    void ReDraw() override {}
    int GetFileInfo(FileInfoRecord*) override { return 0; }
    void PlayEnd() override {}
    void PaletteChange() override {}
    // Like the own and QuickTime players: no entries, nothing written.
    int GetVideoPaletteEntries(int, int, int*, PALETTEENTRY*) override { return 0; }
};
