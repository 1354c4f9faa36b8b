/*
 * Converts the bulk of a base64 job in fixed blocks and leaves the rest to the caller. The two
 * public functions ask at run time whether the processor has AVX2, then either hand the job to one
 * loop or answer 0, meaning nothing was done. No state is kept between calls: the returned count
 * alone tells the caller where to go on.
 */
#include "core/base64_wide.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestrova::base64_wide {

#if defined(__x86_64__)
namespace {

// Three bytes a, b, c become the 32-bit word (b, a, c, b), from which two multiplies pick the
// four 6-bit values in order; a table then adds each value's distance to its character.
__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* in, std::size_t size, char* out) {
  // In little-endian order each word holds a, b in its low half and b, c in its high half. The row
  // is repeated because the shuffle works within each 128-bit half.
  const __m256i gather = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t done = 0;
  // Each block reads 16 bytes at +12 of which it uses 12: four bytes beyond the block.
  for (; done + 28 <= size; done += 24, out += 32) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
    __m256i words = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), gather);
    // Keeping a product's high 16 bits shifts right. For bytes 1, 2, 3 the halves are 0x0102 and
    // 0x0203, giving first value 0 and third value 8.
    __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0fc0fc00)),
                                    _mm256_set1_epi32(0x04000040));
    // Keeping the low 16 bits shifts left into the odd bytes: here the second value is 16 and the
    // fourth 3.
    __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003f03f0)),
                                    _mm256_set1_epi32(0x01000010));
    __m256i values = _mm256_or_si256(ac, bd);
    // Saturation leaves 0 to 51 at 0 and makes 52 to 63 into 1 to 12; the next step adds 1 above
    // 25. So 0, 16, 8, 3 all take entry 0 (+65) and become "AQID".
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
  }
  return done;
}

// Nibble tables flag every character outside the alphabet (the two flags meet only there);
// a third table turns each character into its 6-bit value; multiplies pack four values into
// three bytes.
__attribute__((target("avx2"))) std::size_t decode_avx2(const char* text, std::size_t size, std::uint8_t* out,
                                                        std::size_t room) {
  const __m256i low_flags = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i high_flags = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2f);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t done = 0;
  // Each store writes 32 bytes of which 24 count, hence the test for 32 bytes of room.
  for (std::size_t written = 0; done + 32 <= size && written + 32 <= room; done += 32, written += 24) {
    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done));
    // The 32-bit shift drags in bits of the neighbouring byte. The mask clears bit 7, which would
    // make the lookup give 0; the shuffle ignores bit 5.
    __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(chars, 4), slash);
    __m256i low_nibbles = _mm256_and_si256(chars, slash);
    // For '=' (0x3D) the lookups give 0x1B and 0x02, which share a bit, so padding ends the loop
    // before its block is stored.
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(low_flags, low_nibbles),
                            _mm256_shuffle_epi8(high_flags, high_nibbles))) {
      break;
    }
    // '/' and '+' share high nibble 2, so '/' is moved down to entry 1: 47 + 16 = 63, but 43 + 19
    // = 62.
    __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(chars, slash), high_nibbles));
    __m256i values = _mm256_add_epi8(chars, shift);
    // First * 64 + second: 0, 16, 8, 3 become 16 and 515, and the next step makes 16 * 4096 + 515
    // = 0x010203.
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i triples = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    // The shuffle reverses each little-endian three; the permute closes the gap between the
    // halves.
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(triples, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), bytes);
  }
  return done;
}

// Must be asked before either loop runs, since a processor without AVX2 would fault on its
// instructions.
bool has_avx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace

std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out) {
  return has_avx2() ? encode_avx2(in, size, out) : 0;
}

std::size_t decode_blocks(const char* text, std::size_t size, std::uint8_t* out, std::size_t room) {
  return has_avx2() ? decode_avx2(text, size, out, room) : 0;
}

#else

std::size_t encode_blocks(const std::uint8_t*, std::size_t, char*) { return 0; }
std::size_t decode_blocks(const char*, std::size_t, std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace kestrova::base64_wide
