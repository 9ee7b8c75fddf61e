/*
 * Assignment goes from the destination's AssignFrom to the source's CopyTo; an override on either
 * side is enough, and otherwise both bases end in EConvertError.
 */
#include "platform/core/Persistent.h"

#include "platform/core/Exceptions.h"

namespace gif2bmp {

void TPersistent::AssignFrom(const TPersistent* source) {
  if (source != nullptr) {
    source->CopyTo(this);
    return;
  }
  AssignError(nullptr);
}

// Called on dest, so dest's class is named as the target.
void TPersistent::CopyTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string sourceName = source != nullptr ? source->ClassName() : std::string("nil");
  throw EConvertError(
      FormatMessage("Cannot assign a %s to a %s", sourceName.c_str(), ClassName().c_str()));
}

}  // namespace gif2bmp
