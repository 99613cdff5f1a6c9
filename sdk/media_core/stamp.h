// A machine-readable mark in a picture: who sent it and when (wall clock, milliseconds), as two
// rows of large black and white blocks that survive video compression, plus the sender's number
// drawn large for people. Receivers read it back to check who they see and how late it is.
#pragma once

#include <cstdint>
#include <string>

#include "frame.h"

namespace pelta::media {

// Low 32 bits of the wall clock in milliseconds (the same in every process of the machine).
uint32_t wallClockMs();
// Milliseconds from `stampMs` to now, modulo 2^32 (negative when the stamp is in the future).
int32_t msSince(uint32_t stampMs);

void drawStamp(I420Frame& frame, uint32_t label, uint32_t timeMs);
// False when the picture carries no readable mark.
bool readStamp(const I420Frame& frame, uint32_t* label, uint32_t* timeMs);

// The number (or name) drawn large in the middle of the picture.
void drawLabel(I420Frame& frame, uint32_t label);
void drawLabel(I420Frame& frame, const std::string& text);

// The label the virtual camera marks its pictures with while a media room is joined (0: none,
// the picture stays as it is), and the name it draws (empty: the number). Set by the engine of
// this library.
void setVirtualCameraLabel(uint32_t label, const std::string& name = "");
uint32_t virtualCameraLabel();
std::string virtualCameraName();

// A numeric label for a text identifier: the number itself when it is one, else a hash.
uint32_t labelOf(const std::string& identifier);

}  // namespace pelta::media
