// The pause after each full batch of a streamed query (5 ms). Only the benchmark changes it, to
// measure the stream without the pause.
#pragma once

#include <chrono>

namespace tavrino {

void set_streaming_pause(std::chrono::microseconds pause);

}  // namespace tavrino
