// Private-profile INI files: the read and write calls every settings file goes through.
//
// - Section and key names match without regard to (ASCII) case.
// - No cache: every read opens the file, every write rewrites it at once.
// - A write changes one line (or adds one, or adds a section and one line); every other line
//   stays byte for byte, including comments, blank lines, a UTF-8 byte-order mark and the line
//   ends (added lines follow the file's first line end).
// - Lines end at LF, CR LF, CR CR LF or a lone CR, as the platform reader splits them; a CR
//   counts as a blank around names and values.
// - A write replaces the file atomically: the new text goes to a temporary file in the same
//   folder, which is then renamed over the old one, so a crash never leaves half a file.
// - Values (and names) containing a line break or a zero byte are refused: they would inject
//   keys.
// - Duplicate sections and keys: the first one wins, for reads and for writes.
// - Lines without "=" are not keys; lines starting with ";" are comments. Leading and trailing
//   blanks around names and values are ignored, and a value enclosed in a matching pair of
//   double or single quotes is read without them. A value that this would change (blanks at
//   either end, or such a pair around it) is written inside one more pair of double quotes, so
//   every written value reads back exactly.
// - A missing file, or a folder that is missing or read-only, makes reads return the default
//   and writes return false; nothing creates folders.
#pragma once

#include <cstddef>
#include <string>

// The value of [section] key in `file`, or `defaultValue` (without trailing blanks) when the
// file, section or key is missing. Like the platform call it fills an area of `areaSize` bytes
// including its terminator, so the result is cut to areaSize - 1 bytes (empty for 0).
std::string IniRead(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& defaultValue, size_t areaSize);

// Sets [section] key = value in `file`, creating the file and the section when missing.
// True when the new file is in place.
bool IniWrite(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);
