/*
 * Implements CommandLine. addBool registers each switch with a usage text and a false value, parse
 * walks the arguments once and sets the switches it meets, and getBool reads the result
 * afterwards. Switches must be registered before parse, because an unregistered name found while
 * parsing is an error. getBool on an unregistered name throws std::logic_error.
 */
#include "core/cmdline.hpp"

#include <stdexcept>

namespace lumo::core {

namespace {

// Only these twelve spellings are accepted; anything else, such as "yes", is rejected.
bool parseBoolText(const std::string& v, bool& out) {
    static const std::map<std::string, bool> texts = {
        {"1", true},     {"t", true},      {"T", true},      {"true", true},   {"TRUE", true},   {"True", true},
        {"0", false},    {"f", false},     {"F", false},     {"false", false}, {"FALSE", false}, {"False", false}};
    auto it = texts.find(v);
    if (it == texts.end()) return false;
    out = it->second;
    return true;
}

}  // namespace

// Registering a name again replaces its usage and resets its value to false.
void CommandLine::addBool(const std::string& name, const std::string& usage) { flags_[name] = {usage, false}; }

bool CommandLine::getBool(const std::string& name) const {
    auto it = flags_.find(name);
    if (it == flags_.end()) throw std::logic_error("undefined switch " + name);
    return it->second.value;
}

void CommandLine::printUsage(std::ostream& out) const {
    out << "Usage of " << program_ << ":\n";
    // flags_ is ordered, so the usage lists the switches by name.
    for (const auto& [name, f] : flags_) out << "  -" << name << "\n    \t" << f.usage << "\n";
}

CommandLine::Outcome CommandLine::parse(const std::vector<std::string>& args, std::ostream& err) {
    for (const auto& arg : args) {
        // A lone "-" or a plain word stops parsing, and later arguments are not examined.
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-switch ends parsing
        size_t dashes = (arg[1] == '-') ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--"
        std::string name = arg.substr(dashes);
        // Rejects forms such as "---x", "-=x" and "--=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            err << "bad flag syntax: " << arg << "\n";
            printUsage(err);
            return Outcome::Error;
        }
        std::string value;
        bool hasValue = false;
        // For example, "-v=false" splits into name "v" and value "false".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto it = flags_.find(name);
        if (it == flags_.end()) {
            // Help applies only when no switch is registered under that name; a registered "h" is
            // simply set.
            if (name == "help" || name == "h") {
                printUsage(err);
                return Outcome::Help;
            }
            err << "flag provided but not defined: -" << name << "\n";
            printUsage(err);
            return Outcome::Error;
        }
        // A bare switch with no "=value" sets the value to true.
        bool b = true;
        if (hasValue && !parseBoolText(value, b)) {
            err << "invalid boolean value \"" << value << "\" for -" << name << ": parse error\n";
            printUsage(err);
            return Outcome::Error;
        }
        it->second.value = b;
    }
    return Outcome::Ok;
}

}  // namespace lumo::core
