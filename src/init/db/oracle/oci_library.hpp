#pragma once
// Opens the Oracle client library at run time and resolves the OCI entry points.

#include <memory>
#include <string>

#include "init/db/oracle/oci_api.hpp"

namespace lumo::init::db::oracle {

// The client library's name as the dynamic loader looks it up (LD_LIBRARY_PATH, the
// loader cache); Instant Client installs it under this name.
inline constexpr const char* kOracleClientLibrary = "libclntsh.so";

// The entry points of `library` (a name or a path). Each library is opened once per
// process and stays loaded. Throws core::Error "oracle: client library <name> not
// found: <loader message>" when it cannot be opened, and names the first missing
// entry point when it lacks one.
std::shared_ptr<const oci::Api> loadOci(const std::string& library);

}  // namespace lumo::init::db::oracle
