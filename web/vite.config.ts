import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The program embeds dist/ and serves it from its own scheme or the loopback bridge, so every
// asset path stays relative and nothing is fetched from anywhere else at run time.
export default defineConfig({
  base: './',
  plugins: [preact({ prerender: { enabled: false } })],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // A busy two-core machine runs some cases ten times slower than a quiet one.
    testTimeout: 30000,
  },
});
