// HVXC's code books from the annexes of ISO/IEC 14496-3 belong here; they are not at hand, so the record is absent.
#include "decoders/mp4speech/hvxc/books.h"

namespace zkaudec::hvxc {

const Mp4HvxcDecBooks* const kHvxcBooks = nullptr;

}  // namespace zkaudec::hvxc
