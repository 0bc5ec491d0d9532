/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The versions of the build tool and the frameworks this page was built with, fixed when it is built.
declare const __PAGE_TOOLS__: { vite: string; vue: string; tailwindcss: string }
