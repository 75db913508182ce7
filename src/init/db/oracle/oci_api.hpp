/*
 * Declares in C++ terms the OCI scalar typedefs, opaque handle types, numeric constants and
 * entry-point signatures that the Oracle backend uses, so that it can call the client library
 * through function pointers. The Api struct holds one pointer per entry point. oci_library.cpp
 * fills each pointer from the dynamically loaded library, and oracle_connection.cpp calls through
 * them, using these constants as modes, handle and descriptor types, attribute ids and data-type
 * codes. Because nothing here comes from a client header, every value and signature must match the
 * library's own.
 */
#pragma once
// Our own declarations of the part of the Oracle Call Interface this server uses,
// written from Oracle's public OCI documentation. No client header is needed to build:
// the client library is opened at run time (see oci_library.hpp), so a host without
// an Oracle client still runs every other data source.
//
// Only the scalar types, opaque handle types, constants and function signatures that
// the Oracle backend calls are declared here.

#include <cstddef>
#include <cstdint>

namespace lumo::init::db::oracle::oci {

using ub1 = std::uint8_t;
using sb1 = std::int8_t;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using sword = int;
using uword = unsigned int;
using oraub8 = std::uint64_t;
using OraText = unsigned char;

// Opaque handles and descriptors.
struct OCIEnv;
// These types are declared but never defined: the code only handles pointers to them and casts
// between void* and these types wherever OCI takes generic handles.
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIParam;
struct OCILobLocator;
struct OCIDateTime;
struct OCISnapshot;

// Return codes.
inline constexpr sword OCI_SUCCESS = 0;
// check treats OCI_SUCCESS_WITH_INFO as success, and it reports OCI_INVALID_HANDLE without reading
// an error record. OCI_NO_DATA ends a fetch, and OCI_NEED_DATA keeps a polling LOB read going.
inline constexpr sword OCI_SUCCESS_WITH_INFO = 1;
inline constexpr sword OCI_NEED_DATA = 99;
inline constexpr sword OCI_NO_DATA = 100;
inline constexpr sword OCI_ERROR = -1;
inline constexpr sword OCI_INVALID_HANDLE = -2;

// Modes.
inline constexpr ub4 OCI_DEFAULT = 0x00;
// OCI_THREADED is the environment mode, OCI_DESCRIBE_ONLY and OCI_COMMIT_ON_SUCCESS are execute
// modes, OCI_NTV_SYNTAX is the prepare language, and OCI_CRED_RDBMS logs on with a user name and
// password. Each goes to a different parameter, so equal values such as OCI_THREADED and
// OCI_NTV_SYNTAX do not clash.
inline constexpr ub4 OCI_THREADED = 0x01;
inline constexpr ub4 OCI_DESCRIBE_ONLY = 0x10;
inline constexpr ub4 OCI_COMMIT_ON_SUCCESS = 0x20;
inline constexpr ub4 OCI_NTV_SYNTAX = 1;
inline constexpr ub4 OCI_CRED_RDBMS = 1;
// OCIStmtFetch2 is called only with this orientation and one row, so results are read strictly
// forward.
inline constexpr ub2 OCI_FETCH_NEXT = 0x02;
// Piece values for OCILobRead2: the first call of a polling read passes OCI_FIRST_PIECE, and each
// later call passes OCI_NEXT_PIECE.
inline constexpr ub1 OCI_FIRST_PIECE = 1;
inline constexpr ub1 OCI_NEXT_PIECE = 2;

// Handle types.
inline constexpr ub4 OCI_HTYPE_ENV = 1;
// Session allocates the error, server, service-context and session handles from the environment
// and frees them in the reverse of that order. Statement handles come from OCIStmtPrepare2 instead
// and are given back with OCIStmtRelease.
inline constexpr ub4 OCI_HTYPE_ERROR = 2;
inline constexpr ub4 OCI_HTYPE_SVCCTX = 3;
inline constexpr ub4 OCI_HTYPE_STMT = 4;
inline constexpr ub4 OCI_HTYPE_SERVER = 8;
inline constexpr ub4 OCI_HTYPE_SESSION = 9;

// Descriptor types.
inline constexpr ub4 OCI_DTYPE_LOB = 50;
// LOB and timestamp descriptors are allocated per fetched column and freed along with the
// statement. Parameter descriptors come from OCIParamGet and are freed as soon as their attributes
// have been read.
inline constexpr ub4 OCI_DTYPE_PARAM = 53;
inline constexpr ub4 OCI_DTYPE_TIMESTAMP = 68;
inline constexpr ub4 OCI_DTYPE_TIMESTAMP_TZ = 70;
inline constexpr ub4 OCI_DTYPE_TIMESTAMP_LTZ = 71;

// Attributes.
inline constexpr ub4 OCI_ATTR_DATA_SIZE = 1;
// Attribute ids are interpreted per handle or descriptor type. That is why OCI_ATTR_SERVER and
// OCI_ATTR_SCALE can both be 6, and OCI_ATTR_SESSION and OCI_ATTR_IS_NULL both 7: the first of
// each pair is set on a service context, the second is read from a parameter descriptor.
inline constexpr ub4 OCI_ATTR_DATA_TYPE = 2;
inline constexpr ub4 OCI_ATTR_NAME = 4;
inline constexpr ub4 OCI_ATTR_PRECISION = 5;
inline constexpr ub4 OCI_ATTR_SCALE = 6;
inline constexpr ub4 OCI_ATTR_IS_NULL = 7;
inline constexpr ub4 OCI_ATTR_SERVER = 6;   // of a service context
inline constexpr ub4 OCI_ATTR_SESSION = 7;  // of a service context
inline constexpr ub4 OCI_ATTR_ROW_COUNT = 9;
inline constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;  // of a statement
inline constexpr ub4 OCI_ATTR_PARAM_COUNT = 18;
inline constexpr ub4 OCI_ATTR_USERNAME = 22;
inline constexpr ub4 OCI_ATTR_PASSWORD = 23;
inline constexpr ub4 OCI_ATTR_STMT_TYPE = 24;
inline constexpr ub4 OCI_ATTR_CHARSET_FORM = 32;
inline constexpr ub4 OCI_ATTR_CHAR_USED = 285;
inline constexpr ub4 OCI_ATTR_CHAR_SIZE = 286;
// Setting this attribute can fail on clients that lack it; setCallTimeout reports that as false
// instead of throwing.
inline constexpr ub4 OCI_ATTR_CALL_TIMEOUT = 531;

// The statement type read through OCI_ATTR_STMT_TYPE. Only this value makes a statement a query
// that gets defines and a cursor.
inline constexpr ub2 OCI_STMT_SELECT = 1;

// Character sets and forms.
inline constexpr ub2 AL32UTF8 = 873;
// AL32UTF8 is passed as both the character and the national character set, so all text crosses the
// API as UTF-8.
inline constexpr ub1 SQLCS_IMPLICIT = 1;
// The described charset form is handed to typeName, and CLOB reads pass it back to OCILobRead2.
inline constexpr ub1 SQLCS_NCHAR = 2;

// External data types (binds, defines) and the codes a describe reports.
inline constexpr ub2 SQLT_CHR = 1;
// The same code list serves two roles: a describe reports a column's type with it, and a bind or
// define names the external form to convert to. chooseDefine maps one to the other; for example, a
// described SQLT_NUM is fetched as SQLT_VNU, and SQLT_LNG as SQLT_CHR.
inline constexpr ub2 SQLT_NUM = 2;
inline constexpr ub2 SQLT_INT = 3;
inline constexpr ub2 SQLT_STR = 5;
inline constexpr ub2 SQLT_VNU = 6;
inline constexpr ub2 SQLT_LNG = 8;
inline constexpr ub2 SQLT_RID = 11;
inline constexpr ub2 SQLT_DAT = 12;
inline constexpr ub2 SQLT_BFLOAT = 21;
inline constexpr ub2 SQLT_BDOUBLE = 22;
inline constexpr ub2 SQLT_BIN = 23;
// SQLT_LBI is used both for fetching long raw columns and for binding byte values.
inline constexpr ub2 SQLT_LBI = 24;
inline constexpr ub2 SQLT_AFC = 96;
inline constexpr ub2 SQLT_IBFLOAT = 100;
inline constexpr ub2 SQLT_IBDOUBLE = 101;
inline constexpr ub2 SQLT_RDD = 104;
inline constexpr ub2 SQLT_CLOB = 112;
inline constexpr ub2 SQLT_BLOB = 113;
inline constexpr ub2 SQLT_BFILEE = 114;
inline constexpr ub2 SQLT_TIMESTAMP = 187;
inline constexpr ub2 SQLT_TIMESTAMP_TZ = 188;
inline constexpr ub2 SQLT_INTERVAL_YM = 189;
inline constexpr ub2 SQLT_INTERVAL_DS = 190;
inline constexpr ub2 SQLT_TIMESTAMP_LTZ = 232;
// A described SQLT_BOL column is fetched as SQLT_INT and turned back into a boolean on read.
inline constexpr ub2 SQLT_BOL = 252;

using OCICallbackLobRead2 = sb4 (*)(void* ctxp, const void* bufp, oraub8 lenp, ub1 piecep, void** changedBufpp,
                                    oraub8* changedLenp);

// Function signatures, one alias per entry point (the alias name is the symbol name
// with "Fn" appended).
using OCIEnvNlsCreateFn = sword(OCIEnv** envhpp, ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                                void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*), size_t xtramemSz,
                                void** usrmempp, ub2 charset, ub2 ncharset);
using OCIHandleAllocFn = sword(const void* parenth, void** hndlpp, ub4 type, size_t xtramemSz, void** usrmempp);
using OCIHandleFreeFn = sword(void* hndlp, ub4 type);
using OCIDescriptorAllocFn = sword(const void* parenth, void** descpp, ub4 type, size_t xtramemSz, void** usrmempp);
using OCIDescriptorFreeFn = sword(void* descp, ub4 type);
using OCIErrorGetFn = sword(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                            ub4 type);
using OCIServerAttachFn = sword(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblinkLen, ub4 mode);
using OCIServerDetachFn = sword(OCIServer* srvhp, OCIError* errhp, ub4 mode);
using OCIAttrSetFn = sword(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp);
using OCIAttrGetFn = sword(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                           OCIError* errhp);
using OCISessionBeginFn = sword(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
using OCISessionEndFn = sword(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
using OCIStmtPrepare2Fn = sword(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext,
                                ub4 stmtLen, const OraText* key, ub4 keylen, ub4 language, ub4 mode);
using OCIStmtReleaseFn = sword(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen, ub4 mode);
using OCIStmtExecuteFn = sword(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                               const OCISnapshot* snapIn, OCISnapshot* snapOut, ub4 mode);
using OCIStmtFetch2Fn = sword(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 scrollOffset, ub4 mode);
using OCIBindByNameFn = sword(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, const OraText* placeholder,
                              sb4 placehLen, void* valuep, sb4 valueSz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep,
                              ub4 maxarrLen, ub4* curelep, ub4 mode);
using OCIBindByPosFn = sword(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep, sb4 valueSz,
                             ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarrLen, ub4* curelep, ub4 mode);
using OCIDefineByPosFn = sword(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position, void* valuep,
                               sb4 valueSz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
using OCIParamGetFn = sword(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);
using OCITransCommitFn = sword(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
using OCITransRollbackFn = sword(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
using OCIPingFn = sword(OCISvcCtx* svchp, OCIError* errhp, ub4 mode);
using OCILobRead2Fn = sword(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, oraub8* byteAmtp, oraub8* charAmtp,
                            oraub8 offset, void* bufp, oraub8 bufl, ub1 piece, void* ctxp, OCICallbackLobRead2 cbfp,
                            ub2 csid, ub1 csfrm);
using OCIDateTimeGetDateFn = sword(void* hndl, OCIError* err, const OCIDateTime* date, sb2* yr, ub1* mnth, ub1* dy);
using OCIDateTimeGetTimeFn = sword(void* hndl, OCIError* err, OCIDateTime* datetime, ub1* hr, ub1* mm, ub1* ss,
                                   ub4* fsec);
using OCIDateTimeGetTimeZoneOffsetFn = sword(void* hndl, OCIError* err, const OCIDateTime* datetime, sb1* hr, sb1* mm);

// The entry points, resolved from the client library.
struct Api {
    // Each Fn alias is a function type, not a pointer type, so every member here is a plain
    // function pointer. All start null. loadOci hands out an Api only after every member has been
    // resolved, and callers invoke the members without null checks.
    OCIEnvNlsCreateFn* OCIEnvNlsCreate = nullptr;
    OCIHandleAllocFn* OCIHandleAlloc = nullptr;
    OCIHandleFreeFn* OCIHandleFree = nullptr;
    OCIDescriptorAllocFn* OCIDescriptorAlloc = nullptr;
    OCIDescriptorFreeFn* OCIDescriptorFree = nullptr;
    OCIErrorGetFn* OCIErrorGet = nullptr;
    OCIServerAttachFn* OCIServerAttach = nullptr;
    OCIServerDetachFn* OCIServerDetach = nullptr;
    OCIAttrSetFn* OCIAttrSet = nullptr;
    OCIAttrGetFn* OCIAttrGet = nullptr;
    OCISessionBeginFn* OCISessionBegin = nullptr;
    OCISessionEndFn* OCISessionEnd = nullptr;
    OCIStmtPrepare2Fn* OCIStmtPrepare2 = nullptr;
    OCIStmtReleaseFn* OCIStmtRelease = nullptr;
    OCIStmtExecuteFn* OCIStmtExecute = nullptr;
    OCIStmtFetch2Fn* OCIStmtFetch2 = nullptr;
    OCIBindByNameFn* OCIBindByName = nullptr;
    OCIBindByPosFn* OCIBindByPos = nullptr;
    OCIDefineByPosFn* OCIDefineByPos = nullptr;
    OCIParamGetFn* OCIParamGet = nullptr;
    OCITransCommitFn* OCITransCommit = nullptr;
    OCITransRollbackFn* OCITransRollback = nullptr;
    OCIPingFn* OCIPing = nullptr;
    OCILobRead2Fn* OCILobRead2 = nullptr;
    OCIDateTimeGetDateFn* OCIDateTimeGetDate = nullptr;
    OCIDateTimeGetTimeFn* OCIDateTimeGetTime = nullptr;
    // Adding an entry point needs a member here, its Fn alias above and a matching
    // LUMO_OCI_RESOLVE line in oci_library.cpp, because the macro uses the member name as the
    // symbol name.
    OCIDateTimeGetTimeZoneOffsetFn* OCIDateTimeGetTimeZoneOffset = nullptr;
};

}  // namespace lumo::init::db::oracle::oci
