#pragma once
// Command-line switches in the single-dash style: "-name", "--name", "-name=value".
// Parsing stops at the first argument that is not a switch, or after "--". Help
// switches (-h, -help) print the usage; an unknown switch prints its error and the usage.

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lumo::core {

class CommandLine {
public:
    explicit CommandLine(std::string program) : program_(std::move(program)) {}

    void addBool(const std::string& name, const std::string& usage);
    bool getBool(const std::string& name) const;

    enum class Outcome { Ok, Help, Error };
    // Parses argv[1..]; writes the usage (and the error) to `err` for Help and Error.
    Outcome parse(const std::vector<std::string>& args, std::ostream& err);
    void printUsage(std::ostream& out) const;

private:
    struct BoolFlag {
        std::string usage;
        bool value = false;
    };
    std::string program_;
    std::map<std::string, BoolFlag> flags_;
};

}  // namespace lumo::core
