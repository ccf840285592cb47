// A deliberate sanitizer report, for the tests that check that a card's report fails them.
#pragma once

namespace host {

// In builds with the undefined-behaviour sanitizer only, and only when the environment holds
// CARDHOST_SANITIZER_PROBE=1: runs one signed overflow, which the sanitizer reports and the
// card survives. Elsewhere it does nothing.
void sanitizerProbe();

}  // namespace host
