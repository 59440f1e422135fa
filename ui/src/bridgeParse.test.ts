import { parse } from 'lossless-json'
import { describe, expect, it } from 'vitest'
import { parseJson } from './bridge'

const lossless = (text: string) =>
  parse(text, undefined, (t: string) => {
    if (/^-?\d+$/.test(t)) {
      const n = Number(t)
      return Number.isSafeInteger(n) ? n : BigInt(t)
    }
    return Number(t)
  })

describe('parseJson', () => {
  it.each([
    '{"rows":[[1,"a",null,true,1.5]]}',
    '[9007199254740991,-9007199254740991]',
    '[9007199254740992,9007199254740993,-9007199254740993]',
    '[18446744073709551615]',
    '[0.14285714285714285,142857.14285714287,1e21,1E+21,-0,2.5e-300]',
    '[12345678901234567890.5,1.2345678901234567e20]',
    '["9007199254740993",9007199254740993]',
    '{"a":{"b":[1,2,{"c":1234567890123456789}]}}',
    '[1234567890123456]',
    '[123456789012345]',
  ])('%s parses exactly as the lossless reader does', (text) => {
    expect(parseJson(text)).toEqual(lossless(text))
  })

  it('keeps integers beyond a double exact on either path', () => {
    expect(parseJson('{"n":9007199254740993,"f":0.14285714285714285}')).toEqual({ n: 9007199254740993n, f: 0.14285714285714285 })
    expect(parseJson('[0.14285714285714285,-12345678901234567890]')).toEqual([0.14285714285714285, -12345678901234567890n])
  })
})
