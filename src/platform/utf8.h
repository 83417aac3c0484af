// UTF-8 and UTF-16, both ways, without loss: bytes that are not UTF-8
// travel as the lone surrogates U+DC80..U+DCFF and come back as the bytes
// they were, so any file name or argument survives the round trip.
#pragma once

#include <string>
#include <string_view>

std::u16string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u16string_view text);
