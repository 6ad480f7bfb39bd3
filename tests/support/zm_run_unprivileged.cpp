// zm_run_unprivileged PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM as the unprivileged user "nobody" (no supplementary groups).
// Tests use it when they run as the superuser, whom file permissions do not
// stop. Exits 126 when the user cannot be taken, 127 when PROGRAM cannot run.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zm_run_unprivileged PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const passwd *user = getpwnam("nobody");
    const uid_t uid = user ? user->pw_uid : 65534;
    const gid_t gid = user ? user->pw_gid : 65534;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("zm_run_unprivileged: cannot become nobody");
        return 126;
    }
    if (setuid(0) == 0 || geteuid() == 0) {
        std::fprintf(stderr, "zm_run_unprivileged: the superuser's rights were not given up\n");
        return 126;
    }
    execv(argv[1], argv + 1);
    std::perror("zm_run_unprivileged: cannot run the program");
    return 127;
}
