import { describe, expect, test } from 'vitest'
import { helpAddress, hostOf, packageName, productConstants, productName } from './product'

describe('product constants', () => {
  test('the built-in copies give the product word for both names', () => {
    expect(productName).toBe('quillmar')
    expect(packageName).toBe('quillmar')
    expect(helpAddress).toMatch(/^docs\.[^/]+\/help$/)
  })

  test.each([
    ['https://example.org/x/y', 'example.org'],
    ['https://example.org:8443/x?q#f', 'example.org:8443'],
    ['https://user:pw@example.org', 'example.org'],
    ['http://example.org?q', 'example.org'],
  ])('%s has the host %s', (address, host) => {
    expect(hostOf(address)).toBe(host)
    const c = productConstants(
      { productName: 'p', bundle: { shortDescription: 'd', homepage: address } },
      '[package]\nname = "p"',
    )
    expect(c.helpAddress).toBe(`docs.${host}/help`)
  })

  test('the package name comes from the manifest, apart from the product name', () => {
    const c = productConstants(
      { productName: 'Quill Mar', bundle: { shortDescription: 'd', homepage: 'https://h.example' } },
      '[package]\nname = "quill-mar"\n',
    )
    expect([c.productName, c.packageName, c.siteHost]).toEqual(['Quill Mar', 'quill-mar', 'h.example'])
  })
})
