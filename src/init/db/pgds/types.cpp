/*
 * Maps PostgreSQL type oids to upper-case names through a compile-time table searched by binary
 * search, and decodes type modifiers into column sizes. A static_assert guards the sort order that
 * the search depends on. isArrayType relies on the table's convention that array type names start
 * with an underscore, so an oid absent from the table never counts as an array. typeSize fills
 * length only for varchar and bpchar, and precision and scale only for numeric. It leaves every
 * field empty for other types.
 */
#include "init/db/pgds/types.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace lumo::init::db::pgds {

namespace {

// One table entry; the name is a view of a string literal, so it stays valid for the whole
// program.
struct Named {
    unsigned oid;
    std::string_view name;
};

// Sorted by oid, for a binary search.
constexpr std::array kBuiltins = {
    Named{16, "BOOL"},          Named{17, "BYTEA"},        Named{18, "CHAR"},         Named{19, "NAME"},
    Named{20, "INT8"},          Named{21, "INT2"},         Named{22, "INT2VECTOR"},   Named{23, "INT4"},
    Named{24, "REGPROC"},       Named{25, "TEXT"},         Named{26, "OID"},          Named{27, "TID"},
    Named{28, "XID"},           Named{29, "CID"},          Named{114, "JSON"},        Named{142, "XML"},
    Named{143, "_XML"},         Named{199, "_JSON"},       Named{600, "POINT"},       Named{601, "LSEG"},
    Named{602, "PATH"},         Named{603, "BOX"},         Named{604, "POLYGON"},     Named{628, "LINE"},
    Named{650, "CIDR"},         Named{651, "_CIDR"},       Named{700, "FLOAT4"},      Named{701, "FLOAT8"},
    Named{705, "UNKNOWN"},      Named{718, "CIRCLE"},      Named{774, "MACADDR8"},    Named{790, "MONEY"},
    Named{791, "_MONEY"},       Named{829, "MACADDR"},     Named{869, "INET"},        Named{1000, "_BOOL"},
    Named{1001, "_BYTEA"},      Named{1002, "_CHAR"},      Named{1003, "_NAME"},      Named{1005, "_INT2"},
    Named{1007, "_INT4"},       Named{1009, "_TEXT"},      Named{1014, "_BPCHAR"},    Named{1015, "_VARCHAR"},
    Named{1016, "_INT8"},       Named{1021, "_FLOAT4"},    Named{1022, "_FLOAT8"},    Named{1028, "_OID"},
    Named{1040, "_MACADDR"},    Named{1041, "_INET"},      Named{1042, "BPCHAR"},     Named{1043, "VARCHAR"},
    Named{1082, "DATE"},        Named{1083, "TIME"},       Named{1114, "TIMESTAMP"},  Named{1115, "_TIMESTAMP"},
    Named{1182, "_DATE"},       Named{1183, "_TIME"},      Named{1184, "TIMESTAMPTZ"}, Named{1185, "_TIMESTAMPTZ"},
    Named{1186, "INTERVAL"},    Named{1187, "_INTERVAL"},  Named{1231, "_NUMERIC"},   Named{1266, "TIMETZ"},
    Named{1270, "_TIMETZ"},     Named{1560, "BIT"},        Named{1561, "_BIT"},       Named{1562, "VARBIT"},
    Named{1563, "_VARBIT"},     Named{1700, "NUMERIC"},    Named{1790, "REFCURSOR"},  Named{2249, "RECORD"},
    Named{2278, "VOID"},        Named{2287, "_RECORD"},    Named{2950, "UUID"},       Named{2951, "_UUID"},
    Named{3614, "TSVECTOR"},    Named{3615, "TSQUERY"},    Named{3802, "JSONB"},      Named{3807, "_JSONB"},
    Named{3904, "INT4RANGE"},   Named{3906, "NUMRANGE"},   Named{3908, "TSRANGE"},    Named{3910, "TSTZRANGE"},
    Named{3912, "DATERANGE"},   Named{3926, "INT8RANGE"},  Named{4072, "JSONPATH"},
};

// An entry added out of order fails the build instead of making lower_bound miss entries at run
// time.
static_assert(std::is_sorted(kBuiltins.begin(), kBuiltins.end(),
                             [](const Named& a, const Named& b) { return a.oid < b.oid; }));

// varlena header that type modifiers of varchar, char and numeric include.
constexpr int kVarHeader = 4;

}  // namespace

// lower_bound gives the first entry whose oid is not below typeOid. Only an exact oid match yields
// a name; otherwise the empty view tells the caller to ask the server.
std::string_view builtinTypeName(unsigned typeOid) {
    auto it = std::lower_bound(kBuiltins.begin(), kBuiltins.end(), typeOid,
                               [](const Named& n, unsigned o) { return n.oid < o; });
    return (it != kBuiltins.end() && it->oid == typeOid) ? it->name : std::string_view();
}

// Only oids in the table can qualify; an unknown oid gives an empty name and therefore false.
bool isArrayType(unsigned typeOid) {
    std::string_view name = builtinTypeName(typeOid);
    return !name.empty() && name.front() == '_';
}

// A modifier below kVarHeader, such as -1, means no size was declared.
TypeSize typeSize(unsigned typeOid, int typeModifier) {
    TypeSize size;
    switch (typeOid) {
        case oid::kVarchar:
        case oid::kBpchar:
            // A modifier of 24 gives length 20.
            if (typeModifier >= kVarHeader) size.length = typeModifier - kVarHeader;
            break;
        case oid::kNumeric:
            if (typeModifier >= kVarHeader) {
                const int mod = typeModifier - kVarHeader;
                // Example: modifier 655370 gives mod 655366 = (10 << 16) | 6, so precision 10 and
                // scale 6. For a scale of -2 the low 11 bits are 2046, and (2046 ^ 1024) - 1024 =
                // -2.
                size.precision = (mod >> 16) & 0xffff;
                // The scale is an 11-bit signed number (numeric(3, -2) is allowed).
                size.scale = ((mod & 0x7ff) ^ 1024) - 1024;
            } else {
                // Zero rather than empty, so an unconstrained numeric still describes itself as an
                // exact number.
                size.precision = 0;
                size.scale = 0;
            }
            break;
        default: break;
    }
    return size;
}

}  // namespace lumo::init::db::pgds
