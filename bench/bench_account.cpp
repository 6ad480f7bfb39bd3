// Runs a program as the child of this small process and, once it has ended,
// writes the kernel's account of it to a file: its peak resident memory and
// the CPU time of all its threads. A program started straight from a large
// process would have that process's peak in its own account (Linux carries
// the peak of the memory a new program replaces into the process's maximum),
// so bench_download starts both sides through this one, whose own memory is
// a few hundred kilobytes.
//   bench_account <account file> <program> [arguments...]
// Ends with the program's exit code (127 when it could not be started).
#include <cstdio>
#include <cerrno>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_account <account file> <program> [arguments...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (FILE *f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "peak_kb %ld\ncpu_s %.6f\n", usage.ru_maxrss,
                     double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
