#pragma once
// Work split into shares run side by side: the caller's thread runs the first share while a
// helper thread runs each of the others, and every helper is joined before the call
// returns. Nothing a helper meets ends the process: a helper catches whatever its share
// throws, and a share whose helper could not start or did not finish is run again on the
// caller's thread once every helper is joined. What the caller's own run of a share throws
// is thrown from here, after the joins.
#include <functional>

namespace ozra::platform {

// Runs `share(k)` for every k below `shares`, each at least once; a share may be run again
// after a run that threw, so each writes only what belongs to it.
void run_in_shares(unsigned shares, const std::function<void(unsigned)>& share);

}  // namespace ozra::platform
