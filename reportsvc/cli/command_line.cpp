/*
 * Turns the program's arguments into a CommandLine and fetches the passwords that go with it.
 * parseCommandLine picks the row of commandForms that matches the first argument, sorts the rest
 * into options and operands, and raises UsageError when they do not fit that row. The password
 * readers take the finished CommandLine, look up their file option in it and fall back to an
 * environment variable. Reading a password removes that variable, so the caller must keep the
 * result.
 */
#include "reportsvc/cli/command_line.h"

#include "platform/files/files.h"
#include "platform/text/secret.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace dorvik::cli {

namespace {

// One command's syntax. The sets hold option names with their leading dashes, and a name in none
// of them is refused, so a new option must be entered here before the parser accepts it. flags
// comes last and has a default so that rows without flags can leave it out.
struct CommandForm {
    const char* name;
    Command command;
    std::set<std::string> required;
    std::set<std::string> optional;
    std::size_t operands; // exactly this many
    const char* operandName;
    std::set<std::string> flags = {}; // options without a value
};

const std::vector<CommandForm>& commandForms() {
    // Built once and never changed, so the iterator that parseCommandLine holds into it stays
    // valid.
    static const std::vector<CommandForm> forms = {
        {"import",
         Command::Import,
         {"--db", "--module", "--name"},
         {"--password-file"},
         1,
         "TEMPLATE_FILE"},
        {"export",
         Command::Export,
         {"--db", "--module", "--name"},
         {"--password-file"},
         1,
         "TEMPLATE_FILE"},
        {"render",
         Command::Render,
         {"--db", "--module", "--name", "--sql", "--format", "--output"},
         {"--password-file", "--sign", "--sign-password-file"},
         0,
         "",
         {"--pdf-a", "--tagged"}},
        {"eval", Command::Eval, {}, {}, 1, "EXPR"},
        {"design",
         Command::Design,
         {"--db", "--module", "--name", "--sql"},
         {"--password-file"},
         0,
         ""},
        {"preview",
         Command::Preview,
         {"--db", "--module", "--name", "--sql"},
         {"--password-file"},
         0,
         ""},
    };
    return forms;
}

} // namespace

// The reference points into options, so it holds only while this CommandLine lives and the entry
// stays; find() returns a copy instead.
const std::string& CommandLine::require(const std::string& option) const {
    auto found = options.find(option);
    if (found == options.end())
        throw UsageError("missing option " + option);
    return found->second;
}

std::optional<std::string> CommandLine::find(const std::string& option) const {
    auto found = options.find(option);
    if (found == options.end())
        return std::nullopt;
    return found->second;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty())
        throw UsageError("no command given");
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h" || first == "help") {
        line.command = Command::Help;
        return line;
    }
    if (first == "--version") {
        line.command = Command::Version;
        return line;
    }
    auto form = std::find_if(commandForms().begin(), commandForms().end(),
                             [&](const CommandForm& f) { return first == f.name; });
    if (form == commandForms().end())
        throw UsageError("unknown command '" + first + "'");
    line.command = form->command;

    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A single dash does not make an option, so "eval -5" passes "-5" as the expression. After
        // "--" even an argument with two leading dashes is an operand.
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0 ||
            argument == "-") {
            line.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Returning here skips the checks after the loop, so "render --help" works without the
        // required options.
        if (argument == "--help" || argument == "-h") {
            line.command = Command::Help;
            return line;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Only the first '=' separates, so "--sql=select 1 where 1=1" gives the name --sql and the
        // value "select 1 where 1=1".
        if (std::size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Tested after the split, so that "--password=x" is caught as well as "--password x", and
        // before the table lookup, whose message would not say where a password belongs. The value
        // is not echoed.
        if (name == "--password")
            throw UsageError("the password is never taken from the command line; use "
                             "--password-file FILE or the environment variable DORVIK_PASSWORD");
        if (name == "--sign-password")
            throw UsageError("the signing key's password is never taken from the command line; "
                             "use --sign-password-file FILE or the environment variable " +
                             std::string(kSignPasswordVariable));
        if (form->flags.count(name)) {
            if (value)
                throw UsageError("option " + name + " takes no value");
            // An empty value marks the flag as present: find() then returns a string rather than
            // nullopt, and the step below takes no further argument for it.
            value = "";
        } else if (!form->required.count(name) && !form->optional.count(name)) {
            throw UsageError("'" + std::string(form->name) + "' takes no option " + name);
        }
        if (!value) {
            if (i + 1 == arguments.size())
                throw UsageError("option " + name + " needs a value");
            // The next argument is taken as it stands, even with leading dashes, and the increment
            // keeps the loop from reading it again.
            value = arguments[++i];
        }
        if (line.options.count(name))
            throw UsageError("option " + name + " is given twice");
        line.options[name] = *value;
    }
    // Called for its exception alone. The set is sorted, so with several options missing the
    // alphabetically first is named: a bare "design" reports --db.
    for (const std::string& option : form->required)
        line.require(option);
    if (line.operands.size() != form->operands) {
        if (form->operands == 0)
            throw UsageError("'" + std::string(form->name) + "' takes no operand, got '" +
                             line.operands.front() + "'");
        throw UsageError("'" + std::string(form->name) + "' needs exactly one " +
                         form->operandName);
    }
    return line;
}

namespace {

// A password from the file named by option `fileOption`, else from the environment variable
// `variable`, else empty.
std::string readSecret(const CommandLine& line, const char* fileOption, const char* variable) {
    // The environment's copy goes first, whichever source is used: programs that this one
    // starts must not inherit the password, and /proc/<pid>/environ must not show it, so the
    // variable's bytes are overwritten before it is removed.
    std::string fromEnvironment;
    if (char* value = std::getenv(variable)) {
        if (*value)
            platform::keepSecretsOutOfCoreDumps();
        // value points into the environment itself, so the copy has to come before the wipe, and
        // the wipe before the variable is removed.
        fromEnvironment = value;
        platform::wipeBytes(value, std::strlen(value));
        ::unsetenv(variable);
    }
    std::optional<std::string> file = line.find(fileOption);
    if (!file)
        return fromEnvironment;
    // The file wins even when the variable is set, so the copy just taken is not needed.
    platform::wipeSecret(fromEnvironment);
    std::optional<std::string> content = platform::readWholeFile(*file);
    if (!content)
        throw UsageError("cannot read the password file " + *file);
    std::string password = std::move(*content);
    if (!password.empty())
        platform::keepSecretsOutOfCoreDumps();
    // Removes one line end, LF or CR LF: "abc" followed by CR LF becomes "abc", while "abc"
    // followed by two LFs keeps one of them. Blanks stay part of the password.
    if (!password.empty() && password.back() == '\n')
        password.pop_back();
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

} // namespace

// With the variable as the source, a second call returns an empty string, since the first one
// removed it.
std::string readPassword(const CommandLine& line) {
    return readSecret(line, "--password-file", kPasswordVariable);
}

std::string readSigningPassword(const CommandLine& line) {
    return readSecret(line, "--sign-password-file", kSignPasswordVariable);
}

// Written by hand, not derived from commandForms, so a change to a command's options has to be
// made in both places.
std::string usageText() {
    return R"usage(Usage:
  dorvik import  --db DATABASE --module M --name N TEMPLATE_FILE
  dorvik export  --db DATABASE --module M --name N TEMPLATE_FILE
  dorvik render  --db DATABASE --module M --name N --sql SQL --format FORMAT --output OUT
                 [--pdf-a] [--tagged] [--sign KEY.p12 [--sign-password-file FILE]]
  dorvik eval    EXPR
  dorvik design  --db DATABASE --module M --name N --sql SQL
  dorvik preview --db DATABASE --module M --name N --sql SQL
  dorvik --help | --version

Report templates live in the table ts_report (module, rptname, rptfile) of DATABASE: an
SQLCipher database file, or a PostgreSQL server given as a libpq connection URI
(postgresql://user@host:port/dbname?sslmode=require; no password in it).
  import   stores TEMPLATE_FILE as the template of module M, report N (the row is created when
           there is none)
  export   writes the stored template of module M, report N to TEMPLATE_FILE
  render   prepares the stored template over the rows of SQL (one copy per row) and writes it
           to OUT without any window; FORMAT is one of pdf, txt, csv, htm, html, rtf, xml,
           xlsx (a banded report's data), xlsx-layout (the pages' layout), prn, bmp, jpg, tif,
           frp
           PDF options: --pdf-a writes PDF/A-2b (tagged as well); --tagged adds a structure
           tree for screen readers; --sign signs the file with the key and certificate of a
           PKCS#12 file, whose password comes from --sign-password-file FILE or the
           environment variable DORVIK_SIGN_PASSWORD
  eval     prints the value of a report expression, e.g. "MoneyToCn(1234.56)"
  design   opens the report designer on the stored template with the rows of SQL
  preview  shows the report built from the stored template and the rows of SQL

The database password is read from --password-file FILE (one trailing line end removed) or
from the environment variable DORVIK_PASSWORD; never from the command line. Without either,
a database file is opened as a plain (unencrypted) file, and a server is asked without a
password (libpq may still find one in ~/.pgpass).

Exit status: 0 on success, 1 when the command failed, 2 for a command line that is not valid.
)usage";
}

} // namespace dorvik::cli
