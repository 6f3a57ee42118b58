#include "FastTanh.h"

namespace lanes::detail
{
namespace
{
constexpr Double2 both (double c)
{
    return Double2{c, c};
}
} // namespace

const TanhConstants tanhConstants = {
    // g(z) = (tanh (a) - a) / a^3 with z = a^2 on [0, atanh (0.5)^2], lowest degree first
    {both (-3.3333333333333332581e-1), both (1.3333333333332729306e-1), both (-5.3968253967451191724e-2),
     both (2.186948849445237647e-2), both (-8.8632344159541678841e-3), both (3.5921106181904481344e-3),
     both (-1.4556637472391654522e-3), both (5.8894551539517002507e-4), both (-2.3466287885907126863e-4),
     both (8.5159321803027290017e-5), both (-2.0634899771792010842e-5)},
    // exp (r) on [-ln2/2, ln2/2], lowest degree first
    {both (1.0), both (1.0), both (5.0000000000000183855e-1), both (1.6666666666666680806e-1),
     both (4.1666666666488095495e-2), both (8.3333333333196006109e-3), both (1.3888888952314774652e-3),
     both (1.9841269890047113707e-4), both (2.4801485482328492419e-5), both (2.7557240918578969823e-6),
     both (2.7632639639041029749e-7), both (2.5110037605963777712e-8)},
    both (2.0 * 1.4426950408889634074), // 2 / ln2
    both (0x1.8p52),                    // adding it rounds to an integer kept in the low bits
    both (0x1.62e42fee00000p-1),        // ln2, high part: n * ln2High is exact
    both (0x1.a39ef35793c76p-33),       // ln2 less its high part
    both (1.0),
    both (2.0)};
} // namespace lanes::detail
