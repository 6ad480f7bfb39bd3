// zm_run_unprivileged PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM as the unprivileged user "nobody" (no supplementary groups).
// Tests use it when they run as the superuser, whom file permissions do not
// stop. The one right kept is reading and searching any folder
// (CAP_DAC_READ_SEARCH), so that a build tree under a private home folder
// stays reachable; writing where the permissions forbid it stays refused.
// Exits 126 when the user cannot be taken, 127 when PROGRAM cannot run.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Keeps CAP_DAC_READ_SEARCH, and nothing else, across the change of user and
// the exec (as an ambient capability). False when the system refuses it.
bool keepReadSearch()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    const unsigned bit = 1u << CAP_DAC_READ_SEARCH;
    data[0].effective = bit;
    data[0].permitted = bit;
    data[0].inheritable = bit;
    if (syscall(SYS_capset, &header, data) != 0)
        return false;
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zm_run_unprivileged PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const passwd *user = getpwnam("nobody");
    const uid_t uid = user ? user->pw_uid : 65534;
    const gid_t gid = user ? user->pw_gid : 65534;
    const bool keepCaps = prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("zm_run_unprivileged: cannot become nobody");
        return 126;
    }
    if (!keepCaps || !keepReadSearch()) {
        // Without it the program must be reachable for everyone.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        syscall(SYS_capset, &header, none);
    }
    if (setuid(0) == 0 || geteuid() == 0) {
        std::fprintf(stderr, "zm_run_unprivileged: the superuser's rights were not given up\n");
        return 126;
    }
    execv(argv[1], argv + 1);
    std::perror("zm_run_unprivileged: cannot run the program");
    return 127;
}
