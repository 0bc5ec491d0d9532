// The page's product constants, taken once from its copies of the configuration document and the build manifest.
import { parse } from 'smol-toml'
import appDocument from '../config/app.json'
import manifestText from '../config/manifest.toml?raw'

export interface AppDocument {
  productName: string
  bundle: { shortDescription: string; homepage: string }
}

export interface ProductConstants {
  productName: string
  packageName: string
  shortDescription: string
  siteHost: string
  helpAddress: string
}

// The host of an address with its port when the address names one; no scheme, credentials or path.
export function hostOf(address: string): string {
  const rest = address.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
  const authority = rest.split(/[/?#]/, 1)[0]
  return authority.slice(authority.lastIndexOf('@') + 1)
}

export function productConstants(document: AppDocument, manifest: string): ProductConstants {
  const pkg = (parse(manifest) as { package?: { name?: unknown } }).package
  if (typeof pkg?.name !== 'string') throw new Error('the build manifest names no package')
  const siteHost = hostOf(document.bundle.homepage)
  return Object.freeze({
    productName: document.productName,
    packageName: pkg.name,
    shortDescription: document.bundle.shortDescription,
    siteHost,
    helpAddress: `docs.${siteHost}/help`,
  })
}

export const { productName, packageName, shortDescription, siteHost, helpAddress } = productConstants(
  appDocument,
  manifestText,
)
