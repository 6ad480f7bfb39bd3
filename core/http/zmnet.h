#pragma once
// Everything of the program that talks Qt Network, in the module
// "zemiko-net.so" beside the program: the login window comes up without Qt
// Network and the TLS and Kerberos libraries it loads. The program starts
// loading the module once its first window is up (prepare()); the first use
// before then waits for it. The tests link it in.
class OssAliUploader;
class QObject;
class ZmHttpTransport;

struct ZmNetApi
{
    // The client of the API requests (zmhttptransport.h), made on the GUI thread.
    ZmHttpTransport *(*makeHttpTransport)();
    // The signed REST multipart uploader, in the calling thread; *object is
    // the same uploader as a QObject, which owns it.
    OssAliUploader *(*makeUpyunUploader)(QObject **object);
};

#define ZM_NET_MODULE "zemiko-net.so"
#define ZM_NET_ENTRY "zmNetApi"

extern "C" const ZmNetApi *zmNetApi();

namespace ZmNet {
// The module, loaded by the first call that does not find it loaded or
// loading; null (and a logged reason) when it cannot be loaded. Any thread.
const ZmNetApi *api();
// Starts loading the module on a thread of its own and returns at once.
void prepare();
} // namespace ZmNet
