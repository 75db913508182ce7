#pragma once
// The test of one validation: the check a submitted value (or a grid row) must pass,
// and the message shown when it does not.
//
// Validations of page submissions and of grid rows share this test; they differ only
// in the values they hand it (the session values, or one row's values).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text_map.hpp"

namespace lumo::init::ds {
class Tx;
}

namespace lumo::validator {

// The types that run SQL or code on the data source; every other type is computed
// from the values alone.
bool needsDataSource(std::string_view type);

struct Outcome {
    // The validation's message with its #COLUMN# placeholders filled from the values (or
    // the text a FUNC_BODY_RETURNING_ERR_TEXT function returned), valid or not.
    std::string message;
    bool valid = true;
};

struct Validator {
    std::optional<std::string> Type{};         // validation_type
    std::optional<std::string> First{};        // validation_first: SQL, code, an item name or request names
    std::vector<std::string> FirstInput{};     // validation_first_input: bind names of First
    std::optional<std::string> Second{};       // validation_second: a pattern, a value or a ":" list
    std::vector<std::string> SecondInput{};    // validation_second_input: loaded, consulted by no type
    std::optional<std::string> ErrorMessage{};  // error_message, may hold #COLUMN# placeholders
    std::optional<bool> NamedBinds{};          // named_binds: First uses :NAME references

    // Runs the test over `values`. `tx` is the request's transaction on the validation's
    // data source; only the types that run SQL or code use it (nullptr is an error for
    // them). A type the server does not know is valid.
    //
    // Throws the errors of statement preparation, of the data source and of the
    // executor unchanged, and an error for a pattern that does not compile; no message
    // is produced then.
    Outcome Validate(const utils::TextMap& values, init::ds::Tx* tx) const;
};

}  // namespace lumo::validator
