// export_realign.h - what every exported function of both libraries carries on 32-bit x86.
#ifndef NLMEANS_EXPORT_REALIGN_H
#define NLMEANS_EXPORT_REALIGN_H

// 32-bit hosts may call with a 4-byte aligned stack; SSE spills need 16.
#if defined(__i386__) && defined(__GNUC__)
#define NLMEANS_REALIGN __attribute__((force_align_arg_pointer))
#else
#define NLMEANS_REALIGN
#endif

#endif
