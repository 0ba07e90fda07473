#pragma once

// Number fields of element-set texts.

#include <string>

// True when the whole text is one finite decimal number: digits, '.', '+' and '-', and with
// allow_exponent also 'e' or 'E'. Blanks, hexadecimal and "inf"/"nan" spellings and values
// beyond the range of a double are refused; value is set only on success.
bool predict_parse_decimal(const std::string &text, double &value, bool allow_exponent);
