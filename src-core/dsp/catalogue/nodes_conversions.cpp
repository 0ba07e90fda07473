// Sample-type conversion nodes.

#include "dsp/catalogue/families.h"

#include "dsp/conv/char_to_float.h"
#include "dsp/conv/complex_conjugate.h"
#include "dsp/conv/complex_to_float.h"
#include "dsp/conv/complex_to_ifloat.h"
#include "dsp/conv/complex_to_imag.h"
#include "dsp/conv/complex_to_mag.h"
#include "dsp/conv/complex_to_mag_squared.h"
#include "dsp/conv/complex_to_real.h"
#include "dsp/conv/float_to_char.h"
#include "dsp/conv/float_to_complex.h"
#include "dsp/conv/ifloat_to_complex.h"
#include "dsp/conv/real_to_complex.h"
#include "dsp/conv/short_to_float.h"
#include "dsp/conv/uchar_to_float.h"

namespace corvane::ndsp::flowgraph
{
    // Adds the node types that change one sample type into another to the flowgraph it is given,
    // each call tying a block class to its menu label. Every block here goes through
    // registerNodeSimple, with no count function, whereas blocks whose memory grows with their
    // settings are registered with one from node_sizes.h. The function keeps nothing itself, so
    // its whole effect is on `fg`.
    void registerConversionNodes(Flowgraph &fg)
    {
        registerNodeSimple<UCharToFloatBlock>(fg, "Conv/UChar To Float");
        registerNodeSimple<CharToFloatBlock>(fg, "Conv/Char To Float");
        registerNodeSimple<ShortToFloatBlock>(fg, "Conv/Short To Float");
        registerNodeSimple<FloatToCharBlock>(fg, "Conv/Float To Char");
        registerNodeSimple<IFloatToComplexBlock>(fg, "Conv/IFloat To Complex");
        registerNodeSimple<ComplexToIFloatBlock>(fg, "Conv/Complex To IFloat");
        registerNodeSimple<RealToComplexBlock>(fg, "Conv/Real To Complex");
        registerNodeSimple<ComplexConjugateBlock>(fg, "Conv/Complex Conjugate");
        registerNodeSimple<ComplexToFloatBlock>(fg, "Conv/Complex To Float");
        registerNodeSimple<FloatToComplexBlock>(fg, "Conv/Float To Complex");
        registerNodeSimple<ComplexToImagBlock>(fg, "Conv/Complex To Imag");
        registerNodeSimple<ComplexToRealBlock>(fg, "Conv/Complex To Real");
        registerNodeSimple<ComplexToMagBlock>(fg, "Conv/Complex To Mag");
        registerNodeSimple<ComplexToMagSquaredBlock>(fg, "Conv/Complex To Mag\u00b2");
    }
} // namespace corvane::ndsp::flowgraph
