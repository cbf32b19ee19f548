// POSIX implementation detail: wide text in the form the layer writes it.
#pragma once

#include <string>

namespace plat::posix {

// Appends `text` as put_wide writes it: UTF-8, or the current locale's encoding.
void append_wide_encoded(std::string& out, const wchar_t* text);

} // namespace plat::posix
