// packtool: makes packages for the launcher. Subcommands keygen, build, simulate, builtin;
// file formats and names in docs/formats.md.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "Pack.h"
#include "packs/FileStreamDecryption.h"

namespace {

// "0xA7", "167": a key byte from 0 to 255.
uint8_t ParseKeyByte(const std::string& text) {
    // Counts the characters stoul consumed. Comparing it with the text's length rejects trailing
    // characters: "12x" gives 2 out of 3.
    size_t used = 0;
    unsigned long v = 0;
    try {
        // Base 0 lets the prefix choose the base, so "0xA7" and "167" both give 167.
        v = std::stoul(text, &used, 0);
    } catch (const std::exception&) {
        // Sends a failed conversion to the same error as the other bad values. Empty text also has
        // length 0, which is why it is tested separately.
        used = 0;
    }
    // stoul accepts a minus sign and wraps, so "-1" becomes a huge number and is caught by the
    // upper limit, as 256 is.
    if (used != text.size() || text.empty() || v > 255) {
        throw std::runtime_error("--key-byte '" + text +
                                 "' is not a whole number from 0 to 255 (decimal or 0x hex)");
    }
    return static_cast<uint8_t>(v);
}

// The options that build and simulate share. They are bound to the fields of o by reference and
// filled during parsing, so o must still exist then.
void AddPackageOptions(CLI::App* cmd, packtool::BuildOptions& o) {
    cmd->add_option("--root", o.root, "Folder that holds Assets/")->required();
    cmd->add_option("--package", o.package, "Package name, e.g. DefaultPackage")->required();
    cmd->add_option("--version", o.version, "Package version (A-Z a-z 0-9 . _ -)")->required();
    cmd->add_option("--assets", o.assetDir,
                    "Asset folder relative to --root (default Assets/<package>)");
    cmd->add_option("--out", o.outDir, "Output folder")->required();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "packtool: builds launcher packages (bundles, scrambling, signed manifest, version file)"};
    // Exactly one subcommand must be given; the error handler at the end relies on this when it
    // takes the first one.
    app.require_subcommand(1);

    std::string keyPrefix;
    bool force = false;
    auto* keygen =
        app.add_subcommand("keygen",
                           "Make an Ed25519 key pair: <prefix>.key (private, PEM, mode 0600) and "
                           "<prefix>.pub (public, Base64); prints the public key");
    keygen->add_option("--out", keyPrefix, "Path prefix of the two key files")->required();
    keygen->add_flag("--force", force, "Replace an existing private key file");

    packtool::BuildOptions build;
    // Kept as text so that the default and a value from the command line both go through
    // ParseKeyByte.
    std::string keyByte = std::to_string(BundleStream::KEY);
    auto* buildCmd =
        app.add_subcommand("build",
                           "Build a signed package: bundles named by content hash, manifest, "
                           "signature and version file");
    AddPackageOptions(buildCmd, build);
    buildCmd->add_option("--rules", build.rulesFile,
                         "Rules file that groups assets into bundles (JSON)");
    buildCmd->add_option("--key", build.keyFile, "Private key file (PEM) that signs the manifest")
        ->required();
    buildCmd->add_option(
        "--key-byte", keyByte,
        "Key byte that scrambles the encrypted bundles: the one the launch reads them with "
        "(default: the built-in key byte)");
    // Bound to an optional: without the flag it stays empty, and BuildPackage then picks the
    // number from the earlier builds.
    buildCmd->add_option(
        "--sequence", build.sequence,
        "Sequence number of the manifest, never lower than an earlier build's: clients refuse a "
        "lower one (default: one more than the highest build of the package in --out, else 1)");
    buildCmd->add_option(
        "--expires", build.expires,
        "When clients stop accepting this manifest from the host: <days>d from today or a UTC time "
        "2027-01-25T00:00:00Z (default " +
            std::to_string(packtool::kDefaultExpiryDays) + "d); publish a fresh build before then");

    // A separate options object keeps the two commands apart. Rules, key byte, sequence and expiry
    // get no flags here, since SimulatePackage does not use them.
    packtool::BuildOptions sim;
    auto* simCmd =
        app.add_subcommand("simulate",
                           "Simulated build for editor mode: loose asset files under "
                           "<out>/Assets/... and a simulated manifest (unsigned unless --key)");
    AddPackageOptions(simCmd, sim);
    simCmd->add_option("--key", sim.keyFile,
                       "Private key file (PEM); when given the manifest is signed");

    std::string packageDir, package, appDir;
    auto* builtin = app.add_subcommand(
        "builtin", "Copy a built package into <app>/streaming/BuiltinPackages/<package>/");
    builtin->add_option("--from", packageDir, "Folder of the built package (the --out of build)")
        ->required();
    builtin->add_option("--package", package, "Package name")->required();
    builtin->add_option("--app", appDir, "App folder (holds streaming/)")->required();

    // On a parse error or a help request this macro prints the text and returns from main, so
    // nothing below runs.
    CLI11_PARSE(app, argc, argv);
    try {
        if (keygen->parsed()) {
            std::cout << packtool::KeyGen(keyPrefix, force) << "\n";
        } else if (buildCmd->parsed()) {
            // Converted here and not during parsing, so a bad value is reported by the handler
            // below under the subcommand's name and nothing is built.
            build.keyByte = ParseKeyByte(keyByte);
            packtool::BuildPackage(build);
            std::cout << "built " << build.package << " " << build.version << " in " << build.outDir
                      << "\n";
        } else if (simCmd->parsed()) {
            packtool::SimulatePackage(sim);
            std::cout << "simulated " << sim.package << " " << sim.version << " in " << sim.outDir
                      << "\n";
        } else if (builtin->parsed()) {
            // CopyBuiltin returns the folder it filled, so this line is printed only after the new
            // copy is in place.
            std::cout << "copied to " << packtool::CopyBuiltin(packageDir, package, appDir) << "\n";
        }
    } catch (const std::exception& e) {
        // Names the subcommand that ran, as in "packtool build: error: ...". Errors go to stderr,
        // which keeps stdout for results such as the public key.
        std::cerr << "packtool " << app.get_subcommands().front()->get_name()
                  << ": error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
