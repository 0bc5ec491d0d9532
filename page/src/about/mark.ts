// The product mark, drawn twice as wide as it is high, carried inside the page as an inline vector image.
const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">
<path d="M22 88 C60 70 96 40 122 8 C128 36 116 62 88 78 C70 88 46 92 22 88 Z" fill="#396cd8"/>
<path d="M22 88 L104 30" stroke="#fff" stroke-width="4" stroke-linecap="round"/>
<circle cx="150" cy="62" r="26" fill="none" stroke="#396cd8" stroke-width="10"/>
<path d="M176 62 L176 98" stroke="#396cd8" stroke-width="10" stroke-linecap="round"/>
</svg>`

export const markImage = `data:image/svg+xml,${encodeURIComponent(svg)}`
