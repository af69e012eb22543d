// The gateway's own address (see lib/url for how it is derived from the build settings).
export { DEFAULT_API_BASE_URL } from '@/lib/url'
