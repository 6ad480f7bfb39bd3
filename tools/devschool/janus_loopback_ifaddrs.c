/* Preloaded into the SFU that the local school services start: its ICE
 * candidate gathering sees only 127.0.0.1, offered as an ordinary interface
 * (it skips loopback interfaces), and no other address at all. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

typedef int (*getifaddrs_fn)(struct ifaddrs **);

int getifaddrs(struct ifaddrs **list)
{
    static getifaddrs_fn real = NULL;
    if (!real)
        real = (getifaddrs_fn)dlsym(RTLD_NEXT, "getifaddrs");
    if (!real)
        return -1;
    int rc = real(list);
    if (rc != 0 || !list)
        return rc;
    for (struct ifaddrs *ifa = *list; ifa; ifa = ifa->ifa_next) {
        int keep = 0;
        if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET) {
            const struct sockaddr_in *in = (const struct sockaddr_in *)ifa->ifa_addr;
            keep = in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
        }
        if (keep) {
            ifa->ifa_flags &= ~(unsigned int)IFF_LOOPBACK;
        } else {
            ifa->ifa_addr = NULL;
            ifa->ifa_netmask = NULL;
            ifa->ifa_flags &= ~(unsigned int)IFF_UP;
        }
    }
    return rc;
}
