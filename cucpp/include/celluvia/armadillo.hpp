#pragma once
// Armadillo for small fixed-size vectors and matrices only: no BLAS or LAPACK call and no wrapper
// library, so loading the plug-in starts no BLAS worker threads.

#ifndef ARMA_DONT_USE_WRAPPER
#define ARMA_DONT_USE_WRAPPER
#endif
#ifndef ARMA_DONT_USE_BLAS
#define ARMA_DONT_USE_BLAS
#endif
#ifndef ARMA_DONT_USE_LAPACK
#define ARMA_DONT_USE_LAPACK
#endif
#ifndef ARMA_DONT_USE_OPENMP
#define ARMA_DONT_USE_OPENMP
#endif

#include <armadillo>
