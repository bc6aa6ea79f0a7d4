// The error texts the page tells apart (it matches them exactly as they stand): code that decides
// on them uses the flag beside them (DialOutcome::gone, for one), never the text.
#pragma once

namespace hv::desktop {

// The session no longer exists on its computer.
inline constexpr const char* kSessionGone = "session-gone";
// The host presented a key other than its pin.
inline constexpr const char* kHostKeyChanged = "host-key-changed";

}  // namespace hv::desktop
