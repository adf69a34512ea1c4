// Radix-2 passes that combine transformed blocks into one longer transform, in place, with
// scalar float arithmetic (each product and sum rounded on its own). Included by each copy's
// unit through fftpasses_copy.inl, inside the copy's own namespace.
//
// data: length complex values (interleaved), R = length / block blocks of block values, each
// block the transform of its decimation phase with the blocks in bit-reversed phase order (the
// input of a decimation-in-time step). Pass p combines blocks at distance h = block 2^p into
// transforms of L = 2h. twiddles: w(k) = (cos, -sin) of 2 pi k / length for k < length / 4,
// interleaved; a pass of length L reads entry k length / L for its first L / 4 butterflies and
// the same entries turned by -i for the next L / 4. The inverse uses the conjugate factors.

template <bool Inverse>
void radix2Blocks(float* data, std::int64_t length, std::int64_t block, const float* twiddles)
{
    if (block <= 0 || length / block <= 1)
        return;
    for (std::int64_t half = block; half < length; half *= 2)
    {
        const std::int64_t span = 2 * half;
        const std::int64_t stride = length / span;
        const std::int64_t quarter = (half + 1) / 2; // factors read directly: k < L / 4 (k = 0 for L = 2)
        for (std::int64_t g = 0; g < length; g += span)
        {
            for (std::int64_t k = 0; k < half; ++k)
            {
                const bool turned = k >= quarter;
                const float* w = twiddles + 2 * (turned ? k - quarter : k) * stride;
                float c = w[0];
                float s = Inverse ? 0.0f - w[1] : w[1];
                if (turned)
                {
                    // (c + i s)(-i) = s - i c; the inverse's conjugate turns by +i: -s + i c
                    const float t = c;
                    c = Inverse ? 0.0f - s : s;
                    s = Inverse ? t : 0.0f - t;
                }
                float* a = data + 2 * (g + k);
                float* b = data + 2 * (g + k + half);
                const float br = c * b[0] - s * b[1];
                const float bi = c * b[1] + s * b[0];
                const float ar = a[0];
                const float ai = a[1];
                a[0] = ar + br;
                a[1] = ai + bi;
                b[0] = ar - br;
                b[1] = ai - bi;
            }
        }
    }
}
