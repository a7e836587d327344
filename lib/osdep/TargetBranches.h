//===- osdep/TargetBranches.h - Which file calls the OS layer makes -*- C++ -*-===//
//
// KA_TOV_TARGET_BRANCHES is 1 where the operating-system layer takes its
// target branches: the file calls that differ on the target (mkdir with the
// path alone, the FIOSYNC device request, a rename that refuses an existing
// destination, 32-bit file positions, volumes that ignore letter case and
// have no unique file serial numbers). The target's compiler turns it on
// (__vxworks); so does a host build of the emulated target
// (KA_TOV_EMULATED_TARGET, the CMake option VOK_EMULATED_TARGET), where
// platform/files stands in for those calls; and so does the target form of
// the module (KA_TOV_TARGET_FORM, built by the ppc-dkm preset), which calls
// the target's own functions by their C names.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_TARGETBRANCHES_H
#define KA_TOV_OSDEP_TARGETBRANCHES_H

#if defined(__vxworks) || defined(KA_TOV_EMULATED_TARGET) || defined(KA_TOV_TARGET_FORM)
#define KA_TOV_TARGET_BRANCHES 1
#else
#define KA_TOV_TARGET_BRANCHES 0
#endif

#endif // KA_TOV_OSDEP_TARGETBRANCHES_H
