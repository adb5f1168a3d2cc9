// The exported authentication calls (KesAuth...): the keys and options the
// host gives, made into the process's settings, and its counters.
#include "kesnet.h"

#include <string.h>

#include <string>

#include "auth/keys.h"
#include "common/clear_bytes.h"
#include "common/host_pointers.h"
#include "common/sync.h"
#include "common/auth_process.h"

namespace {

// What the host has given so far; settings are made from it anew after each
// change, and exist only while it holds a class key.
struct Given {
    // Each have flag says whether the key beside it holds bytes the host gave; forgetting a key
    // only clears its flag, since SetKey copies nothing then, so the old bytes stay until
    // overwritten.
    bool haveClassKey = false;
    auth::ClassKey classKey = {};
    bool haveTeacherPublic = false;
    auth::TeacherPublicKey teacherPublic = {};
    bool haveTeacherPrivate = false;
    auth::TeacherPrivateKey teacherPrivate = {};
    bool teacherOnly = false;
    // Held in microseconds; KesAuthSetOptions takes whole seconds, so 5 becomes 5000000.
    auth::WallMicros clockDifference = auth::kDefaultClockDifference;
    int placesPerAddress = auth::kDefaultPlacesPerAddress;
};

// Under the process lock kAuthKeys.
Given g_given;

// Called with the keys' lock held.
int Apply()
{
    // Without a class key the settings are dropped and authentication is off, while the teacher
    // keys and options stay in g_given for a later class key.
    if (!g_given.haveClassKey) {
        procauth::Replace(nullptr);
        return KES_AUTH_OK;
    }
    // Settings are built anew on each change; a null from ForClassKey is reported as a crypto
    // failure, and because Replace is not reached the settings in force stay as they were.
    std::shared_ptr<auth::Settings> settings = auth::Settings::ForClassKey(g_given.classKey);
    if (settings == nullptr)
        return KES_AUTH_E_CRYPTO;
    // The teacher's own machine checks its signatures with the public half.
    settings->haveTeacherPrivate = g_given.haveTeacherPrivate;
    settings->teacherPrivate = g_given.teacherPrivate;
    settings->haveTeacherPublic = g_given.haveTeacherPublic || g_given.haveTeacherPrivate;
    // A private key carries its own public half, which wins over a separately given public key
    // when both are held.
    settings->teacherPublic = g_given.haveTeacherPrivate ? g_given.teacherPrivate.pub : g_given.teacherPublic;
    settings->teacherOnly = g_given.teacherOnly;
    settings->maxClockDifference = g_given.clockDifference;
    settings->placesPerAddress = g_given.placesPerAddress;
    // Only here, with every field filled in, do the settings reach Replace, so no half-filled
    // settings are ever put in force.
    procauth::Replace(settings);
    return KES_AUTH_OK;
}

// Applies one change to g_given under kAuthKeys; a change whose settings cannot be made is undone
// from the copy, so g_given keeps describing the settings in force. The copy holds key bytes and
// is wiped once the lock is dropped.
template <typename Change>
int ChangeGiven(Change change)
{
    os::TakeProcessLock(os::ProcessLock::kAuthKeys);
    Given before = g_given;
    change(g_given);
    int result = Apply();
    if (result != KES_AUTH_OK)
        g_given = before;
    os::DropProcessLock(os::ProcessLock::kAuthKeys);
    WipeSecret(&before, sizeof before);
    return result;
}

// With forget set nothing is copied, so bytes may be null; otherwise bytes must hold
// KeyBytes(nKind) bytes. Any kind other than class or teacher public is taken as the teacher
// private key.
int SetKey(int nKind, const uint8_t *bytes, bool forget)
{
    return ChangeGiven([&](Given &given) {
        switch (nKind) {
        case KES_KEY_CLASS:
            given.haveClassKey = !forget;
            if (!forget)
                memcpy(given.classKey.bytes, bytes, sizeof given.classKey.bytes);
            break;
        case KES_KEY_TEACHER_PUBLIC:
            given.haveTeacherPublic = !forget;
            if (!forget)
                memcpy(given.teacherPublic.xy, bytes, sizeof given.teacherPublic.xy);
            break;
        default:
            given.haveTeacherPrivate = !forget;
            if (!forget) {
                memcpy(given.teacherPrivate.d, bytes, sizeof given.teacherPrivate.d);
                // The private key's layout is the d bytes, then the public xy bytes, the length
                // KeyBytes gives for KES_KEY_TEACHER_PRIVATE and the buffer KesAuthLoadKeyFile
                // builds.
                memcpy(given.teacherPrivate.pub.xy, bytes + sizeof given.teacherPrivate.d,
                       sizeof given.teacherPrivate.pub.xy);
            }
            break;
        }
    });
}

// 0 marks a kind the calls do not know, so KesAuthSetKey refuses it before SetKey's default branch
// could take it as a private key.
DWORD KeyBytes(int nKind)
{
    switch (nKind) {
    case KES_KEY_CLASS:
        return auth::kClassKeyBytes;
    case KES_KEY_TEACHER_PUBLIC:
        return auth::kPublicKeyBytes;
    case KES_KEY_TEACHER_PRIVATE:
        return auth::kPrivateKeyBytes + auth::kPublicKeyBytes;
    default:
        return 0;
    }
}

}  // namespace

extern "C" int __cdecl KesAuthSetKey(int nKind, const void *pKey, DWORD dwLength)
{
    DWORD wanted = KeyBytes(nKind);
    if (wanted == 0)
        return KES_AUTH_E_PARAM;
    // A null pointer with length 0 is how the host forgets the key of that kind.
    if (pKey == nullptr && dwLength == 0)
        return SetKey(nKind, nullptr, true);
    // The length must be exact: for a teacher private key, kPrivateKeyBytes plus kPublicKeyBytes.
    if (dwLength != wanted || !IsReadableBlock(pKey, dwLength))
        return KES_AUTH_E_PARAM;
    return SetKey(nKind, static_cast<const uint8_t *>(pKey), false);
}

extern "C" int __cdecl KesAuthLoadKeyFile(const char *pszPath)
{
    if (pszPath == nullptr || !IsReadableText(pszPath))
        return KES_AUTH_E_PARAM;
    std::string error;
    auth::KeyFile key;
    // The error text stays here; every read failure answers KES_AUTH_E_KEYFILE.
    if (!auth::ReadKeyFile(pszPath, &key, &error))
        return KES_AUTH_E_KEYFILE;
    int result;
    switch (key.kind) {
    case auth::KeyKind::kClass:
        result = SetKey(KES_KEY_CLASS, key.classKey.bytes, false);
        break;
    case auth::KeyKind::kTeacherPublic:
        result = SetKey(KES_KEY_TEACHER_PUBLIC, key.teacherPublic.xy, false);
        break;
    default: {
        // The private key is repacked into SetKey's d-then-xy layout on the stack, and that copy
        // is wiped once SetKey has taken it.
        uint8_t bytes[auth::kPrivateKeyBytes + auth::kPublicKeyBytes];
        memcpy(bytes, key.teacherPrivate.d, auth::kPrivateKeyBytes);
        memcpy(bytes + auth::kPrivateKeyBytes, key.teacherPrivate.pub.xy, auth::kPublicKeyBytes);
        result = SetKey(KES_KEY_TEACHER_PRIVATE, bytes, false);
        WipeSecret(bytes, sizeof bytes);
        break;
    }
    }
    // The whole key record is wiped, whichever kind it held.
    WipeSecret(&key, sizeof key);
    return result;
}

extern "C" int __cdecl KesAuthSetOptions(DWORD dwFlags, DWORD dwClockDifference, DWORD dwPlacesPerAddress)
{
    // A listener serves at most 100 clients of any address.
    if ((dwFlags & ~static_cast<DWORD>(KES_AUTH_TEACHER_ONLY)) != 0 || dwPlacesPerAddress > 100)
        return KES_AUTH_E_PARAM;
    // A 0 for either number selects the library default; the only flag left after the test above
    // is KES_AUTH_TEACHER_ONLY.
    return ChangeGiven([&](Given &given) {
        given.teacherOnly = (dwFlags & KES_AUTH_TEACHER_ONLY) != 0;
        // Seconds become microseconds in 64 bits, so even 0xFFFFFFFF seconds does not overflow.
        given.clockDifference =
            dwClockDifference == 0 ? auth::kDefaultClockDifference : dwClockDifference * 1000000ull;
        given.placesPerAddress =
            dwPlacesPerAddress == 0 ? auth::kDefaultPlacesPerAddress : static_cast<int>(dwPlacesPerAddress);
    });
}

extern "C" int __cdecl KesAuthClear(void)
{
    // Every key and option goes back to its default, and with no class key Apply cannot fail, so
    // authentication ends. The refusal counters are cleared too, outside the keys' lock.
    int result = ChangeGiven([](Given &given) { given = Given(); });
    procauth::Refusals().Clear();
    return result;
}

extern "C" int __cdecl KesAuthGetCounters(KES_AUTH_COUNTERS *pCounters)
{
    // dwSize must equal the structure's size, so a host with another layout is refused rather than
    // written past.
    if (pCounters == nullptr || !IsWritableBlock(pCounters, sizeof *pCounters) ||
        pCounters->dwSize != sizeof *pCounters)
        return KES_AUTH_E_PARAM;
    // Each counter is read by its own call, so the five values need not come from one instant.
    const auth::Counters &refusals = procauth::Refusals();
    pCounters->dwUnknownSender = refusals.Of(auth::Refusal::kUnknownSender);
    pCounters->dwBadTag = refusals.Of(auth::Refusal::kBadTag);
    pCounters->dwReplay = refusals.Of(auth::Refusal::kReplay);
    pCounters->dwNoSignature = refusals.Of(auth::Refusal::kNoSignature);
    pCounters->dwTooManyPlaces = refusals.Of(auth::Refusal::kTooManyPlaces);
    return KES_AUTH_OK;
}

extern "C" int __cdecl KesAuthFromTeacher(void)
{
    // Answers for the calling thread only, from the mark a listener sets before each callback.
    return procauth::DeliveringTeachers() ? 1 : 0;
}

extern "C" int __cdecl KesAuthSecureOnPassword(BYTE *pPassword)
{
    if (pPassword == nullptr || !IsWritableBlock(pPassword, auth::kSecureOnBytes))
        return KES_AUTH_E_PARAM;
    // The class key is copied under the lock and the lock dropped before the derivation, which
    // then runs on the copy; the copy is wiped afterwards.
    os::TakeProcessLock(os::ProcessLock::kAuthKeys);
    bool have = g_given.haveClassKey;
    auth::ClassKey key = g_given.classKey;
    os::DropProcessLock(os::ProcessLock::kAuthKeys);
    // No class key answers KES_AUTH_E_PARAM, as that result's error text says.
    int result = !have ? KES_AUTH_E_PARAM
                       : auth::SecureOnPassword(key, pPassword) ? KES_AUTH_OK : KES_AUTH_E_CRYPTO;
    WipeSecret(&key, sizeof key);
    return result;
}

extern "C" const char *__cdecl KesAuthErrorText(int nResult)
{
    switch (nResult) {
    case KES_AUTH_OK:
        return "done";
    case KES_AUTH_E_PARAM:
        return "a pointer, kind, size or flag the call cannot take (or no class key for a SecureOn password)";
    case KES_AUTH_E_KEYFILE:
        return "the file cannot be read or is not a kesnet key file";
    case KES_AUTH_E_CRYPTO:
        return "the system's cryptography failed";
    default:
        return "not a result of the KesAuth calls";
    }
}
