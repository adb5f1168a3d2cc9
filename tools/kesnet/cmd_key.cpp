// kesnet key: makes a classroom's keys and shows their fingerprints.
#include "kesnet.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "args.h"
#include "auth/keys.h"
#include "command.h"
#include "platform.h"

namespace tool {
namespace {

// positional is ["new", DIR]. Both keys are made in memory first, then the three files are
// written, and each path is printed with its fingerprint.
int RunNew(const char *name, const std::vector<std::string> &positional)
{
    if (positional.size() != 2)
        return UsageError(name, "expected: key new DIR");
    std::string dir = positional[1];
    MakeFolder(dir);  // it may exist; writing says if it cannot be used
    auth::ClassKey classKey;
    auth::TeacherPrivateKey teacherKey;
    // Both keys come from the system's cryptography. If either call fails, no key file is written.
    if (!auth::RandomBytes(classKey.bytes, sizeof classKey.bytes) || !auth::GenerateTeacherKey(&teacherKey))
        return Failure(name, "the system's cryptography could not make the keys");
    std::string error;
    const std::string classPath = dir + kPathSeparator + "class.key",
                      privatePath = dir + kPathSeparator + "teacher.key",
                      publicPath = dir + kPathSeparator + "teacher.pub";
    // The third argument is true for the two secret files and false for the public one. The chain
    // stops at the first failed write, with that write's message in error. Files written before it
    // stay on disk, and later ones are not made.
    if (!WriteNewFile(classPath, auth::FormatClassKey(classKey), true, &error) ||
        !WriteNewFile(privatePath, auth::FormatTeacherPrivateKey(teacherKey), true, &error) ||
        !WriteNewFile(publicPath, auth::FormatTeacherPublicKey(teacherKey.pub), false, &error))
        return Failure(name, error);
    printf("class key          %s  %s (every machine of the class)\n", classPath.c_str(),
           auth::Fingerprint(classKey).c_str());
    // The private key's line shows the fingerprint of its public half, so teacher.key and
    // teacher.pub print the same value, just as key show does for either file.
    printf("teacher private    %s  %s (the teacher's console only)\n", privatePath.c_str(),
           auth::Fingerprint(teacherKey.pub).c_str());
    printf("teacher public     %s  %s (every student)\n", publicPath.c_str(),
           auth::Fingerprint(teacherKey.pub).c_str());
    return kExitOk;
}

// Any kind other than the class key and the teacher private key is named as the teacher public
// key.
const char *KindName(auth::KeyKind kind)
{
    switch (kind) {
    case auth::KeyKind::kClass:
        return "class key";
    case auth::KeyKind::kTeacherPrivate:
        return "teacher private key";
    default:
        return "teacher public key";
    }
}

// Reads every FILE after "show", even when one fails, and result stays the failure code once any
// file fails. Example: "show a.key junk c.key" prints a.key and c.key, reports junk, and exits
// with the failure code.
int RunShow(const char *name, const std::vector<std::string> &positional)
{
    if (positional.size() < 2)
        return UsageError(name, "expected: key show FILE...");
    int result = kExitOk;
    for (size_t i = 1; i < positional.size(); ++i) {
        auth::KeyFile key;
        std::string error;
        if (!auth::ReadKeyFile(positional[i], &key, &error)) {
            result = Failure(name, error);
            continue;
        }
        // A class key shows its own fingerprint, while both teacher kinds show the public key's,
        // matching what key new printed.
        std::string print = key.kind == auth::KeyKind::kClass ? auth::Fingerprint(key.classKey)
                                                               : auth::Fingerprint(key.teacherPublic);
        printf("%s: %s, fingerprint %s\n", positional[i].c_str(), KindName(key.kind), print.c_str());
    }
    return result;
}

int RunKey(const std::vector<std::string> &argv)
{
    const char *name = "key";
    Args args(argv, {}, {});
    if (!args.ok())
        return UsageError(name, args.error());
    const std::vector<std::string> &positional = args.positional();
    // The first positional word picks the subcommand; no word, or any other word, is a usage
    // error.
    if (!positional.empty() && positional[0] == "new")
        return RunNew(name, positional);
    if (!positional.empty() && positional[0] == "show")
        return RunShow(name, positional);
    return UsageError(name, "expected: key new DIR, or key show FILE...");
}

}  // namespace

KESNET_COMMAND(key, "key", "new DIR | show FILE...", "make a classroom's keys, or show their fingerprints",
               "key new DIR makes a class key and a teacher's key pair with the system's\n"
               "random generator and writes them into DIR (made if missing): class.key\n"
               "for every machine of the class, teacher.key for the teacher's console\n"
               "alone, teacher.pub for every student. The two secret files are made so\n"
               "that only their owner may open them, as far as the system can say so;\n"
               "existing files are never written over.\n"
               "key show FILE... names each key file's kind and fingerprint, so that\n"
               "two machines' keys can be compared without showing them.\n"
               "Every command takes --key FILE (more than once: the class key, and the\n"
               "teacher's private or public key) to authenticate what it sends and\n"
               "receives; see kesnet --help.\n",
               {{"DIR", "the folder for the new keys"}, {"FILE", "a key file"}},
               {},
               "the keys were written, or every file's fingerprint shown",
               "a key could not be made or written, or a FILE is not a key file",
               RunKey, 80);

}  // namespace tool
