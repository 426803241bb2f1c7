// The bench's USB serial adapter, pulled out and put back from a test program. scripts/wine-bench
// makes each COM port pair of a run from one socat pty pair and watches the run's directory: a
// pull ends that socat, so the open handles on both ends fail as they do when a device goes, and
// removes both COM names; a put-back makes a new pair under the same names.
#pragma once

namespace px340::test {

// Either port of the pair names it. Each returns once the bench has done it; false when the
// bench did not do it in time, or the program runs off the bench.
bool PullOutAdapter(int port);
bool PutBackAdapter(int port);

}  // namespace px340::test
