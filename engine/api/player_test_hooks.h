// Test-only: stand-in players and platform answers for the player handle, so that the choice
// of players and the routing of files can be shown for platforms this machine does not have.
#pragma once

#include "platform/win/win_types.h"

#include <functional>

class CPlayerBase;

namespace plytest
{

enum class PlayerKind { DirectShow, Own, QuickTime };

struct PlayerPlatform {
    bool directShow = false; // what IsDirectShowAvailable would answer
    bool quickTime = false;  // what IsQuickTimeAvailable would answer
    // Makes every player a handle asks for; a null answer is a player that could not be made.
    std::function<CPlayerBase*(PlayerKind kind, BOOL converted)> make;
};

// Handles made from now on see this platform, until ResetPlayerPlatform.
void SetPlayerPlatform(PlayerPlatform platform);
void ResetPlayerPlatform();

} // namespace plytest
