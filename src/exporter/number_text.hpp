// Number texts of the export files: the positional float text of CSV fields and SQL literals,
// and the JSON number form of the export files (shortest digits, plain between 1e-5 and 1e16,
// otherwise with an exponent).
#pragma once

#include <cstdint>
#include <string>

namespace tavrino::exporter {

// Shortest digits that read back as the same double, never an exponent, no point for whole
// values ("1", "100000000000000000000", "0.0000001", "-0"); "NaN", "inf", "-inf".
void append_float_text(std::string& out, double v);

// JSON number of a finite double: "1.0", "1234.5", "0.001234", "1e+16", "1.5e-6", "-0.0".
// Not finite: "null".
void append_json_double(std::string& out, double v);

// The decimal exponent of the first significant digit of a finite, non-zero value (1234.5: 3).
int decimal_exponent(double v);

void append_int(std::string& out, std::int64_t v);
void append_uint(std::string& out, std::uint64_t v);

}  // namespace tavrino::exporter
