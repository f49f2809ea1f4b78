// The texts the keeper writes into a run's log for the operator, in Brazilian
// Portuguese as the program speaks.
#pragma once

#include <cstdint>
#include <string>

namespace keeper_texts {

// The line that stands in the log for output the keeper had no room for.
std::string droppedNote(std::uint64_t bytes);

} // namespace keeper_texts
