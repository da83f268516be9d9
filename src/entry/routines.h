// The six .Call entry points that R registers.
#ifndef TARNWICK_ENTRY_ROUTINES_H
#define TARNWICK_ENTRY_ROUTINES_H

#include <Rinternals.h>

extern "C" {
SEXP _tarnwick_Lspline(SEXP valuesSEXP, SEXP knotsSEXP);
SEXP _tarnwick_GetLogMVNPdf(SEXP xSEXP, SEXP muSEXP, SEXP sigmaSEXP);
SEXP _tarnwick_PostW(SEXP wSEXP, SEXP ySEXP, SEXP priorDesignSEXP, SEXP priorOffsetSEXP,
                     SEXP priorCoefSEXP, SEXP priorShapeSEXP, SEXP betaSEXP, SEXP reCovSEXP,
                     SEXP cd4SpecSEXP, SEXP cd4DataSEXP, SEXP vlSpecSEXP, SEXP vlDataSEXP,
                     SEXP reSpecSEXP, SEXP reDataSEXP, SEXP residCovSEXP);
SEXP _tarnwick_VPostW(SEXP wsSEXP, SEXP ySEXP, SEXP priorDesignSEXP, SEXP priorOffsetSEXP,
                      SEXP priorCoefSEXP, SEXP priorShapeSEXP, SEXP betaSEXP, SEXP reCovSEXP,
                      SEXP cd4SpecSEXP, SEXP cd4DataSEXP, SEXP vlSpecSEXP, SEXP vlDataSEXP,
                      SEXP reSpecSEXP, SEXP reDataSEXP, SEXP residCovSEXP);
SEXP _tarnwick_IntegratePostW(SEXP lowerSEXP, SEXP upperSEXP, SEXP ySEXP, SEXP priorDesignSEXP,
                              SEXP priorOffsetSEXP, SEXP priorCoefSEXP, SEXP priorShapeSEXP,
                              SEXP betaSEXP, SEXP reCovSEXP, SEXP cd4SpecSEXP,
                              SEXP cd4DataSEXP, SEXP vlSpecSEXP, SEXP vlDataSEXP,
                              SEXP reSpecSEXP, SEXP reDataSEXP, SEXP residCovSEXP);
SEXP _tarnwick_IntegrateMeanPostW(SEXP lowerSEXP, SEXP upperSEXP, SEXP ySEXP,
                                  SEXP priorDesignSEXP, SEXP priorOffsetSEXP,
                                  SEXP priorCoefSEXP, SEXP priorShapeSEXP, SEXP betaSEXP,
                                  SEXP reCovSEXP, SEXP cd4SpecSEXP, SEXP cd4DataSEXP,
                                  SEXP vlSpecSEXP, SEXP vlDataSEXP, SEXP reSpecSEXP,
                                  SEXP reDataSEXP, SEXP residCovSEXP);
}

#endif
