export const BRAND_PATH = "brand/brand.md";
