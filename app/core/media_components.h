// The media components under the names the application knows them by. The
// components keep their own names in tavrin_media, where the engine's other
// interfaces refer to them.
#pragma once

#include "media/encoder/custom_encoder.h"
#include "media/player/custom_player.h"
#include "media/probe/decoder_component.h"

namespace tavrin {

// Runs the join and the final task of a merge.
using TEncoder = TZOZovadod;
// Opens a file and reports its streams and durations.
using TDecoder = TVEVarazez;
// Plays a file (the audio preview, tavrin-play).
using TPlayer = TDEDudevo;

}  // namespace tavrin
