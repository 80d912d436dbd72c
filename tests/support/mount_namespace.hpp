// Mounts that cannot outlive the test that makes them.
#pragma once

namespace torvexa::testing {

// Moves the test process, and every process it starts from then on, into a mount namespace of
// its own, so that what it mounts disappears with it, however it ends. Returns false, leaving
// the process where it was, where that is not allowed; the caller then unmounts as before.
bool EnterPrivateMountNamespace();

}  // namespace torvexa::testing
