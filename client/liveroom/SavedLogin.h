// The saved login of the pages: user and password in plain text (the pages need the password
// back), kept in a file that only its owner can read or write.
#pragma once

#include <string>

// Writes [Login] User and Passwd of the saved login (Documents/Pelta/txlog/login.ini). The file
// is made with owner-only permissions, and an existing file is restricted to its owner before
// the password goes into it. False when the Documents folder or the txlog folder is missing, or
// the file cannot be written.
bool WriteSavedLoginPrivately(const std::string& user, const std::string& passwd);
